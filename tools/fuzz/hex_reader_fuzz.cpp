// Feeds arbitrary bytes to the HEX reader through a file. The first byte of
// an input is the answer to a checksum question, the rest is the file. Every
// file that loads is written with the HEX writer and read back: the bytes must
// come back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/messages.h"
#include "image/hexio.h"

// The answer to the reader's checksum question: the input's first byte.
static int answer_key = -1;

static int AnswerKey() { return answer_key; }

static std::string folder;
static std::string input_path;
static std::string output_path;

static void RemoveFiles() {
  unlink(input_path.c_str());
  unlink(output_path.c_str());
  rmdir(folder.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/kestrel-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  folder = pattern;
  input_path = folder + "/in.hex";
  output_path = folder + "/out.hex";
  atexit(RemoveFiles);
  // The reader's notices would flood the fuzzer's report.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

static std::map<uint32_t, uint8_t> Bytes(const Image& image) {
  std::map<uint32_t, uint8_t> bytes;
  for (const Portion& p : image) {
    for (size_t i = 0; i < p.bytes.size(); ++i) bytes[p.start + uint32_t(i)] = p.bytes[i];
  }
  return bytes;
}

static bool Load(Image* image, const char* path) {
  try {
    LoadHexFile(image, path, AnswerKey);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  answer_key = size > 0 ? data[0] : -1;
  FILE* file = fopen(input_path.c_str(), "wb");
  if (!file) abort();
  if (size > 1) fwrite(data + 1, 1, size - 1, file);
  fclose(file);

  Image image;
  if (!Load(&image, input_path.c_str())) return 0;
  SaveHexFile(&image, output_path.c_str());
  Image back;
  if (!Load(&back, output_path.c_str())) {
    fprintf(stderr, "a written file does not read back\n");
    abort();
  }
  if (Bytes(back) != Bytes(image)) {
    fprintf(stderr, "a written file reads back into other bytes\n");
    abort();
  }
  return 0;
}
