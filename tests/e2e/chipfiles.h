// Sparse chip contents for the tests of per-chip data: a few bytes that a
// test names, written as a sim state file and read back from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

// One run of bytes at an address of a HEX file.
struct Run {
  int address;
  std::vector<uint8_t> bytes;
};

// An Intel HEX file holding the runs, 16 bytes to a record.
inline std::string HexFile(const std::vector<Run>& runs) {
  std::string text;
  for (const Run& run : runs) {
    text += chip::HexRecords(run.bytes, static_cast<uint32_t>(run.address));
  }
  return text + ":00000001FF\n";
}

using Flash = std::map<int, uint8_t>;  // address -> byte; missing means 0xFF

// A sim state file for a chip whose flash holds the bytes given.
inline std::string StateFile(const std::string& chip, const Flash& flash,
                             const std::string& extra = "") {
  chip::Bytes memory(8192, 0xFF);
  for (const auto& [address, byte] : flash) memory[address] = byte;
  return "chip = " + chip + "\n" + extra + chip::FlashRows(memory);
}

// The bytes of the flash rows of a state file that are not 0xFF.
inline Flash FlashOf(const std::string& state) {
  const chip::Bytes memory = chip::Flash(state);
  Flash flash;
  for (size_t a = 0; a < memory.size(); ++a) {
    if (memory[a] != 0xFF) flash[static_cast<int>(a)] = memory[a];
  }
  return flash;
}

// A folder with a simulated chip in chip.txt, and runs of kestrel in it.
class Bench {
 public:
  explicit Bench(std::string chip = "89S52") : chip_(std::move(chip)) {}
  std::string path(const std::string& name) const { return dir_.file(name); }
  void Write(const std::string& name, const std::string& content) const {
    WriteFile(path(name), content);
  }
  std::string Read(const std::string& name) const { return ReadFile(path(name)); }
  void SetChip(const Flash& flash, const std::string& extra = "") const {
    Write("chip.txt", StateFile(chip_, flash, extra));
  }
  Flash ChipFlash() const { return FlashOf(Read("chip.txt")); }
  // Runs kestrel +89S52 --sim=chip.txt with the arguments, in the folder.
  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"+89S52", "--sim=chip.txt"});
    RunOptions options;
    options.dir = dir_.path();
    return RunKestrel(args, options);
  }

 private:
  TempDir dir_;
  std::string chip_;
};

// The last line of every run that switched the adapter on.
inline const std::string released = chip::released;

// True when the texts appear in the output in this order.
inline bool InOrder(const std::string& out, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    at = out.find(text, at);
    if (at == std::string::npos) return false;
    at += text.size();
  }
  return true;
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t value) {
  return std::vector<uint8_t>(n, value);
}
