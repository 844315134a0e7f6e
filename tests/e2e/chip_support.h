// Helpers of the chip tests: HEX files of test images, simulated chips in
// state files, and what a chip holds after a run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace chip {

using Bytes = std::vector<uint8_t>;

// A test image of n bytes: varied values, with 0xFF among them (which an
// erased chip skips) and 0x00.
inline Bytes Image(size_t n, unsigned seed = 1) {
  Bytes bytes(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    bytes[i] = static_cast<uint8_t>(x >> 16);
    if (i % 37 == 5) bytes[i] = 0xFF;
    if (i % 53 == 7) bytes[i] = 0x00;
  }
  return bytes;
}

// Intel HEX data records of bytes placed at address, 16 bytes a record,
// without the end-of-file record: pieces of a file of several runs.
inline std::string HexRecords(const Bytes& bytes, uint32_t address = 0) {
  std::string text;
  char piece[24];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - at);
    const uint32_t a = address + static_cast<uint32_t>(at);
    unsigned sum = static_cast<unsigned>(n + (a >> 8) + (a & 0xFF));
    snprintf(piece, sizeof piece, ":%02zX%04X", n, static_cast<unsigned>(a & 0xFFFF));
    text += piece;
    text += "00";
    for (size_t i = 0; i < n; ++i) {
      snprintf(piece, sizeof piece, "%02X", bytes[at + i]);
      text += piece;
      sum += bytes[at + i];
    }
    snprintf(piece, sizeof piece, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
    text += piece;
  }
  return text;
}

// Intel HEX text of bytes placed at address, 16 bytes a record.
inline std::string Hex(const Bytes& bytes, uint32_t address = 0) {
  return HexRecords(bytes, address) + ":00000001FF\n";
}

// One run of bytes at an address of a HEX file.
struct HexRun {
  uint32_t address;
  Bytes bytes;
};

// An Intel HEX file holding the runs, 16 bytes to a record.
inline std::string HexFile(const std::vector<HexRun>& runs) {
  std::string text;
  for (const HexRun& run : runs) text += HexRecords(run.bytes, run.address);
  return text + ":00000001FF\n";
}

// The rows of a memory in a state file, under its section line ("flash:",
// "eeprom:", "user_row:"); rows of 0xFF are left out.
inline std::string MemoryRows(const std::string& section, const Bytes& memory) {
  std::string rows = section + "\n";
  char piece[24];
  for (size_t at = 0; at < memory.size(); at += 16) {
    bool blank = true;
    for (size_t i = at; i < at + 16 && i < memory.size(); ++i) blank = blank && memory[i] == 0xFF;
    if (blank) continue;
    snprintf(piece, sizeof piece, "%04zX:", at);
    rows += piece;
    for (size_t i = at; i < at + 16; ++i) {
      snprintf(piece, sizeof piece, " %02X", i < memory.size() ? memory[i] : 0xFF);
      rows += piece;
    }
    rows += "\n";
  }
  return rows;
}

inline std::string FlashRows(const Bytes& memory) { return MemoryRows("flash:", memory); }

// The rows of one memory of a state file ("flash:", "eeprom:", "user_row:"),
// size bytes; a memory that the file leaves out is erased.
inline Bytes Rows(const std::string& state, const std::string& section, size_t size) {
  Bytes memory(size, 0xFF);
  std::istringstream in(state);
  std::string line;
  bool rows = false;
  while (std::getline(in, line)) {
    if (line.rfind("end", 0) == 0) break;  // the closing line
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == ':') {
      rows = line == section;
      continue;
    }
    if (!rows) continue;
    std::istringstream row(line);
    unsigned address = 0, value = 0;
    char colon = 0;
    row >> std::hex >> address >> colon;
    for (size_t i = 0; row >> std::hex >> value; ++i) {
      if (address + i < size) memory[address + i] = static_cast<uint8_t>(value);
    }
  }
  return memory;
}

// The flash memory of size bytes that a state file holds.
inline Bytes Flash(const std::string& state, size_t size = 8192) {
  return Rows(state, "flash:", size);
}

// The few bytes of a flash that a test names: address -> byte, a missing
// address holds 0xFF.
using FlashMap = std::map<int, uint8_t>;

// A state file for a chip whose flash holds the bytes given, with further
// lines before the flash rows.
inline std::string StateFile(const std::string& chip, const FlashMap& flash,
                             const std::string& extra = "") {
  Bytes memory(8192, 0xFF);
  for (const auto& [address, byte] : flash) memory[address] = byte;
  return "chip = " + chip + "\n" + extra + FlashRows(memory);
}

// The bytes of the flash of a state file that are not 0xFF.
inline FlashMap FlashMapOf(const std::string& state) {
  const Bytes memory = Flash(state);
  FlashMap flash;
  for (size_t a = 0; a < memory.size(); ++a) {
    if (memory[a] != 0xFF) flash[static_cast<int>(a)] = memory[a];
  }
  return flash;
}

// The value of key in a state file, "" when it is not there.
inline std::string StateValue(const std::string& state, const std::string& key) {
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flash:", 0) == 0) break;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != key) continue;
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
  }
  return "";
}

// An erased chip, then bytes placed over it from address 0.
inline Bytes Memory(const Bytes& bytes, size_t size = 8192) {
  Bytes memory(size, 0xFF);
  for (size_t i = 0; i < bytes.size() && i < size; ++i) memory[i] = bytes[i];
  return memory;
}

// The lines that a run prints for the first contact with a chip.
inline std::string Connected(const std::string& name = "89S52") {
  return "Device connected, " + name + " detected\nNot locked\n";
}

inline const char released[] = "Reset pin released\n";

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

// Runs a shell script in dir, for what a user does in a shell: closed or full
// standard streams, runs side by side. The script runs the program under test
// as the command kestrel.
inline RunResult RunShell(const std::string& dir, const std::string& script) {
  RunOptions options;
  options.dir = dir;
  const std::vector<std::string> command = KestrelCommand({});
  options.env = {"KESTREL=" + command.back(),
                 "KESTREL_RUNNER=" + (command.size() > 1 ? command.front() : std::string())};
  const char* kestrel =
      "kestrel() { ${KESTREL_RUNNER:+\"$KESTREL_RUNNER\"} \"$KESTREL\" \"$@\"; }\n";
  RunResult run = RunProgram({"/bin/sh", "-c", kestrel + script}, options);
  run.out = WindowsTarget() ? WithoutCarriageReturns(run.out) : run.out;
  run.err = WindowsTarget() ? WithoutCarriageReturns(run.err) : run.err;
  return run;
}

// A folder with a simulated chip in chip.state and files beside it. Runs
// take place in the folder and name its files relatively: an argument that
// begins with '/' is a switch.
class Bench {
 public:
  // Without a state, the first run makes a fresh chip of the kind that its
  // command line names.
  Bench() = default;
  explicit Bench(const std::string& state) { WriteFile(state_path(), state); }
  std::string state_path() const { return dir_.file("chip.state"); }
  std::string dir() const { return dir_.path(); }
  static std::string sim() { return "--sim=chip.state"; }
  std::string state() const { return ReadFile(state_path()); }
  // Makes the chip an 89S52 whose flash holds the bytes given, with further
  // lines of the state file.
  void set_chip(const FlashMap& flash, const std::string& extra = "") const {
    WriteFile(state_path(), StateFile("89S52", flash, extra));
  }
  FlashMap flash_map() const { return FlashMapOf(state()); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // Writes the file and gives the name to put on the command line.
  std::string put(const std::string& name, const std::string& content) const {
    WriteFile(path(name), content);
    return name;
  }
  std::string read(const std::string& name) const { return ReadFile(path(name)); }
  RunResult run(std::vector<std::string> args, RunOptions options = {}) const {
    args.push_back(sim());
    options.dir = dir_.path();
    return RunKestrel(args, options);
  }

 private:
  TempDir dir_;
};

// The folder of a run on a stand-in device (the GPIO and spidev shim, the
// stand-in libftdi1), which names the board's state file in its environment:
// board.sim, a HEX file beside it, and the flash that the chip holds.
class StandInTest : public testing::Test {
 protected:
  TempDir dir;

  std::string State() const { return dir.file("board.sim"); }

  // The state file of a fresh board: an erased 89S52 with a crystal of khz
  // (12 MHz unless told; 0 for none) and the further lines given.
  void Board(const std::string& extra = "", unsigned khz = 12000) const {
    WriteFile(State(), "chip = 89S52\ncrystal_khz = " + std::to_string(khz) + "\n" + extra);
  }

  // Writes a HEX file of the bytes and gives its name for the command line.
  std::string HexFile(const Bytes& bytes) const {
    WriteFile(dir.file("prog.hex"), Hex(bytes));
    return "prog.hex";
  }

  Bytes ChipFlash() const { return Flash(ReadFile(State())); }
};

}  // namespace chip
