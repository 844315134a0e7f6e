// Round trips against an independent tool: srec_cat (package srecord) writes
// HEX files that the reader must load into exactly the bytes srec_cat reports,
// and reads back the files that the writer makes. The 8051 example built by
// sdcc loads into the bytes srec_cat reports for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "image/hexio.h"
#include "tests/unit/image_helpers.h"

namespace {

using Bytes = std::map<uint32_t, uint8_t>;

// Runs a shell command and gives its standard output; status gets the exit
// status.
std::string Shell(const std::string& command, int* status) {
  const ChildResult child = RunProgram({"/bin/sh", "-c", command});
  *status = child.status;
  return child.out;
}

#define REQUIRE_SREC_CAT() \
  if (!HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat not found: install the package srecord"

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a file as srec_cat sees them, from its hexadecimal dump: rows
// "AAAAAAAA: " of 16 slots "HH " each, blank slots where no byte is.
Bytes SrecCatBytes(const std::string& path) {
  int status;
  const std::string dump =
      Shell("srec_cat -disable-sequence-warnings '" + path + "' -Intel -Output - -HEXadecimal_Dump",
            &status);
  EXPECT_EQ(status, 0) << "srec_cat refused " << path;
  Bytes bytes;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string row = dump.substr(at, end - at);
    at = end + 1;
    const size_t colon = row.find(':');
    if (colon == std::string::npos) continue;
    const uint32_t base = uint32_t(strtoul(row.substr(0, colon).c_str(), nullptr, 16));
    for (size_t slot = 0; slot < 16; ++slot) {
      const size_t pos = colon + 2 + 3 * slot;
      if (pos + 1 >= row.size()) break;
      const int high = HexDigit(row[pos]), low = HexDigit(row[pos + 1]);
      if (high >= 0 && low >= 0) bytes[base + uint32_t(slot)] = uint8_t(high * 16 + low);
    }
  }
  return bytes;
}

Bytes ImageBytes(const Image& image) {
  Bytes bytes;
  for (const Portion& p : image) {
    for (size_t i = 0; i < p.bytes.size(); ++i) bytes[p.start + uint32_t(i)] = p.bytes[i];
  }
  return bytes;
}

// Loads a file in a child process; gives the bytes of the image, and the
// child's output when it did not end well.
Bytes LoadedBytes(const std::string& path, std::string* failure) {
  const Outcome outcome = InChild([&] {
    Image image;
    LoadHexFile(&image, path.c_str());
    for (const auto& [address, byte] : ImageBytes(image)) printf("%X %X\n", address, byte);
  });
  failure->clear();
  if (outcome.status != 0 || !outcome.err.empty()) {
    *failure = "status " + std::to_string(outcome.status) + "\n" + outcome.out + outcome.err;
  }
  Bytes bytes;
  unsigned address, byte;
  int used;
  for (const char* text = outcome.out.c_str();
       sscanf(text, "%X %X\n%n", &address, &byte, &used) == 2; text += used) {
    bytes[address] = uint8_t(byte);
  }
  return bytes;
}

// A scattered image: holes, runs longer than 4 KB, a run across 64K and one
// far above it.
const std::pair<uint32_t, int> scattered[] = {
    {0x0000, 300}, {0x0140, 1}, {0x1FF0, 5000}, {0xFFF3, 40}, {0x20005, 11}, {0xE0000, 17},
};

TEST(SrecCat, FilesItWritesLoadIntoTheBytesItReports) {
  REQUIRE_SREC_CAT();
  Scratch folder;
  Bytes truth;
  std::string inputs;
  for (const auto& [start, length] : scattered) {
    const std::string piece = folder.file("piece" + std::to_string(start) + ".bin");
    const std::vector<uint8_t> bytes = PatternBytes(start, length);
    WriteText(piece, std::string(bytes.begin(), bytes.end()));
    for (int i = 0; i < length; ++i) truth[start + uint32_t(i)] = bytes[i];
    inputs += " '" + piece + "' -Binary -offset " + std::to_string(start);
  }
  struct Variant {
    const char* options;
  };
  const Variant variants[] = {
      {"-Output_Block_Size 16"},
      {"-Output_Block_Size 32"},
      {"-Output_Block_Size 255"},
      {"-Output_Block_Size 16 -address-length=3"},
      {"-Output_Block_Size 255 -address-length=3"},
  };
  for (const Variant& v : variants) {
    const std::string path = folder.file("srec.hex");
    int status;
    Shell("srec_cat" + inputs + " -Output '" + path + "' -Intel " + v.options, &status);
    ASSERT_EQ(status, 0) << v.options;
    const Bytes reported = SrecCatBytes(path);
    EXPECT_EQ(reported, truth) << v.options << ": srec_cat does not report what it was given";
    std::string failure;
    EXPECT_EQ(LoadedBytes(path, &failure), reported) << v.options;
    EXPECT_EQ(failure, "") << v.options;
  }
}

TEST(SrecCat, ReadsBackWhatTheWriterWrites) {
  REQUIRE_SREC_CAT();
  Scratch folder;
  // The writer takes portions of any length; the reader's 4 KB limit does
  // not apply to it.
  Image image = PatternImage({std::begin(scattered), std::end(scattered)});
  AddPortion(&image, 0x8000FFF8, PatternBytes(0x8000FFF8, 16).data(), 16);
  const std::string path = folder.file("written.hex");
  const Outcome outcome = InChild([&] { SaveHexFile(&image, path.c_str()); });
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_EQ(SrecCatBytes(path), ImageBytes(image));
}

TEST(SrecCat, SdccExampleLoadsIntoTheBytesSrecCatReports) {
  REQUIRE_SREC_CAT();
  const std::string path = SourcePath("examples/blink/blink.hex");
  const Bytes reported = SrecCatBytes(path);
  ASSERT_FALSE(reported.empty()) << path;
  EXPECT_LT(reported.rbegin()->first, 8192u) << "the example does not fit an 89S52";
  std::string failure;
  EXPECT_EQ(LoadedBytes(path, &failure), reported);
  EXPECT_EQ(failure, "");
}

}  // namespace
