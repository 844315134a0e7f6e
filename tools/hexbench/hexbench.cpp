// Reads Intel HEX files of 1, 16 and 64 MB of data with the program's HEX
// reader and with srec_cat (package srecord), and reports both host times.
// Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
//
//   hexbench [folder]   the files are written to folder (default /tmp)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/codelist.h"
#include "common/hexio.h"

namespace {

// Writes megabytes of varied data as 16-byte data records, with an extended
// linear address record at every 64 KB.
bool WriteHexFile(const std::string& path, unsigned megabytes) {
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return false;
  uint32_t x = 12345;
  const uint32_t size = megabytes << 20;
  for (uint32_t address = 0; address < size; address += 16) {
    if ((address & 0xFFFF) == 0) {
      const unsigned upper = address >> 16;
      fprintf(file, ":02000004%04X%02X\n", upper,
              (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
    }
    unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
    fprintf(file, ":10%04X00", address & 0xFFFF);
    for (int i = 0; i < 16; ++i) {
      x = x * 1103515245u + 12345;
      const unsigned byte = (x >> 16) & 0xFF;
      sum += byte;
      fprintf(file, "%02X", byte);
    }
    fprintf(file, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  }
  fputs(":00000001FF\n", file);
  return fclose(file) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Best of three.
double ReaderSeconds(const std::string& path) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    CodeList* image = new CodeList;
    LoadHexFile(image, path.c_str());
    delete image;
    best = std::min(best, Seconds(start));
  }
  return best;
}

double SrecCatSeconds(const std::string& path) {
  const std::string command = "srec_cat '" + path + "' -Intel -o /dev/null -Binary";
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (system(command.c_str()) != 0) return -1;
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const bool have_srec_cat = system("command -v srec_cat >/dev/null 2>&1") == 0;
  if (!have_srec_cat) printf("srec_cat not found (package srecord): its column stays empty\n");
  printf("%8s %10s %12s %12s %8s\n", "data MB", "file MB", "kestrel s", "srec_cat s", "ratio");
  for (unsigned megabytes : {1u, 16u, 64u}) {
    const std::string path = folder + "/hexbench-" + std::to_string(megabytes) + ".hex";
    if (!WriteHexFile(path, megabytes)) {
      fprintf(stderr, "hexbench: can't write %s\n", path.c_str());
      return 1;
    }
    FILE* file = fopen(path.c_str(), "r");
    fseek(file, 0, SEEK_END);
    const double file_mb = static_cast<double>(ftell(file)) / (1 << 20);
    fclose(file);
    const double reader = ReaderSeconds(path);
    const double srec_cat = have_srec_cat ? SrecCatSeconds(path) : -1;
    if (srec_cat > 0) {
      printf("%8u %10.1f %12.3f %12.3f %8.2f\n", megabytes, file_mb, reader, srec_cat,
             reader / srec_cat);
    } else {
      printf("%8u %10.1f %12.3f %12s %8s\n", megabytes, file_mb, reader, "-", "-");
    }
    remove(path.c_str());
  }
  return 0;
}
