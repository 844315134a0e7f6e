// Files around a simulated chip: Intel HEX images written by the test, and
// the flash content of a sim state file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

// One run of bytes at an address of a HEX file.
struct Run {
  int address;
  std::vector<uint8_t> bytes;
};

// An Intel HEX file holding the runs, 16 bytes to a record.
inline std::string HexFile(const std::vector<Run>& runs) {
  std::string text;
  char field[16];
  for (const Run& run : runs) {
    for (size_t i = 0; i < run.bytes.size(); i += 16) {
      const size_t n = std::min<size_t>(16, run.bytes.size() - i);
      const int address = run.address + static_cast<int>(i);
      unsigned sum = static_cast<unsigned>(n + (address >> 8) + (address & 0xFF));
      snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(n), address & 0xFFFF);
      text += field;
      for (size_t k = 0; k < n; ++k) {
        snprintf(field, sizeof field, "%02X", run.bytes[i + k]);
        text += field;
        sum += run.bytes[i + k];
      }
      snprintf(field, sizeof field, "%02X\n", (256 - sum % 256) % 256);
      text += field;
    }
  }
  return text + ":00000001FF\n";
}

using Flash = std::map<int, uint8_t>;  // address -> byte; missing means 0xFF

// A sim state file for a chip whose flash holds the bytes given.
inline std::string StateFile(const std::string& chip, const Flash& flash,
                             const std::string& extra = "") {
  std::string text = "chip = " + chip + "\n" + extra + "flash:\n";
  std::map<int, std::vector<uint8_t>> rows;
  for (const auto& [address, byte] : flash) {
    std::vector<uint8_t>& row = rows[address & ~0xF];
    if (row.empty()) row.assign(16, 0xFF);
    row[address & 0xF] = byte;
  }
  char field[16];
  for (const auto& [address, row] : rows) {
    snprintf(field, sizeof field, "%04X:", address);
    text += field;
    for (uint8_t byte : row) {
      snprintf(field, sizeof field, " %02X", byte);
      text += field;
    }
    text += "\n";
  }
  return text;
}

// The bytes of the flash rows of a state file that are not 0xFF.
inline Flash FlashOf(const std::string& state) {
  Flash flash;
  std::istringstream in(state);
  std::string line;
  bool rows = false;
  while (std::getline(in, line)) {
    if (line.rfind("flash:", 0) == 0) {
      rows = true;
      continue;
    }
    if (!rows || line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int address;
    char colon;
    row >> std::hex >> address >> colon;
    unsigned byte;
    for (int i = 0; row >> std::hex >> byte; ++i) {
      if (byte != 0xFF) flash[address + i] = static_cast<uint8_t>(byte);
    }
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

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

inline std::vector<uint8_t> Bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }
