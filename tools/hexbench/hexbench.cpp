// Reads Intel HEX files with the program's HEX reader and with srec_cat
// (package srecord), and reports both host times. The files:
//   - 1, 16 and 64 MB of contiguous 16-byte records;
//   - 128 k 16-byte records that alternate between the lower and the upper
//     MB of a 2 MB range, so that every record is a portion of its own and
//     the file's order is far from the address order;
//   - a combined file of 4096 one-byte pieces below 8 KB and 100 k above,
//     read and then split at 8 KB into code and data as an 89S52 run does.
// Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
//
//   hexbench [folder]   the files are written to folder (default /tmp)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "image/hexio.h"
#include "image/image.h"

namespace {

// Writes data records of varied bytes, with an extended linear address record
// before every record whose upper 16 address bits differ from the last ones.
class HexFileWriter {
 public:
  explicit HexFileWriter(FILE* file) : file_(file) {}

  void Record(uint32_t address, int length) {
    const unsigned upper = address >> 16;
    if (upper != upper_) {
      upper_ = upper;
      fprintf(file_, ":02000004%04X%02X\n", upper,
              (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
    }
    unsigned sum = unsigned(length) + ((address >> 8) & 0xFF) + (address & 0xFF);
    fprintf(file_, ":%02X%04X00", unsigned(length), address & 0xFFFF);
    for (int i = 0; i < length; ++i) {
      x_ = x_ * 1103515245u + 12345;
      const unsigned byte = (x_ >> 16) & 0xFF;
      sum += byte;
      fprintf(file_, "%02X", byte);
    }
    fprintf(file_, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  }

 private:
  FILE* file_;
  unsigned upper_ = 0;
  uint32_t x_ = 12345;
};

using Records = std::function<void(HexFileWriter&)>;

Records Contiguous(unsigned megabytes) {
  return [megabytes](HexFileWriter& w) {
    for (uint32_t address = 0; address < megabytes << 20; address += 16) w.Record(address, 16);
  };
}

void Interleaved(HexFileWriter& w) {
  for (uint32_t address = 0; address < 1u << 20; address += 16) {
    w.Record(address, 16);
    w.Record(address + (1u << 20), 16);
  }
}

void Combined(HexFileWriter& w) {
  for (uint32_t address = 0; address < 0x2000; address += 2) w.Record(address, 1);
  for (uint32_t piece = 0; piece < 100000; ++piece) w.Record(0x2000 + 2 * piece, 1);
}

bool WriteHexFile(const std::string& path, const Records& records) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return false;
  HexFileWriter writer(file);
  records(writer);
  fputs(":00000001FF\n", file);
  return fclose(file) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Best of three.
double ReaderSeconds(const std::string& path, bool split) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    {  // the images' release is timed too
      Image code, data;
      LoadHexFile(&code, path.c_str());
      if (split) SplitImage(&code, &data, 0x2000);
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

double SrecCatSeconds(const std::string& path) {
  // The interleaved file is out of order on purpose: no warning about it.
  const std::string command =
      "srec_cat -Disable_Sequence_Warnings '" + path + "' -Intel -o /dev/null -Binary";
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (system(command.c_str()) != 0) return -1;
    best = std::min(best, Seconds(start));
  }
  return best;
}

struct Case {
  const char* name;
  Records records;
  bool split;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const bool have_srec_cat = system("command -v srec_cat >/dev/null 2>&1") == 0;
  if (!have_srec_cat) printf("srec_cat not found (package srecord): its column stays empty\n");
  const Case cases[] = {
      {"1 MB", Contiguous(1), false},       {"16 MB", Contiguous(16), false},
      {"64 MB", Contiguous(64), false},     {"128k interleaved", Interleaved, false},
      {"104k split at 8K", Combined, true},
  };
  printf("%-18s %8s %12s %12s %8s\n", "file", "file MB", "kestrel s", "srec_cat s", "ratio");
  for (const Case& c : cases) {
    const std::string path = folder + "/hexbench.hex";
    if (!WriteHexFile(path, c.records)) {
      fprintf(stderr, "hexbench: can't write %s\n", path.c_str());
      return 1;
    }
    FILE* file = fopen(path.c_str(), "r");
    fseek(file, 0, SEEK_END);
    const double file_mb = static_cast<double>(ftell(file)) / (1 << 20);
    fclose(file);
    const double reader = ReaderSeconds(path, c.split);
    const double srec_cat = have_srec_cat ? SrecCatSeconds(path) : -1;
    if (srec_cat > 0) {
      printf("%-18s %8.1f %12.3f %12.3f %8.2f\n", c.name, file_mb, reader, srec_cat,
             reader / srec_cat);
    } else {
      printf("%-18s %8.1f %12.3f %12s %8s\n", c.name, file_mb, reader, "-", "-");
    }
    fflush(stdout);
    remove(path.c_str());
  }
  return 0;
}
