#include "sim/simstate.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/simcable.h"
#include "sim/simchip.h"

SimState::SimState() { memset(flash, 0xFF, sizeof flash); }

unsigned SimState::CodeSize() const {
  if (chip == SIM_CHIP_NONE) return 0;
  if (chip == SIM_CHIP_UNKNOWN) return 8192;
  return sim_chip_types[chip].code_size;
}

namespace {

// The first line of every file written; not kept as a comment of the user's.
const char header[] = "# simulated target of kestrel";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Text of the file in quotes, cut after 80 characters: a message never
// carries a whole long line.
std::string Quoted(const std::string& text) {
  return "'" + (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "'";
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole decimal number within [low, high].
bool ParseNumber(const std::string& text, unsigned low, unsigned high, unsigned* value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned>(c - '0');
  }
  if (result < low || result > high) return false;
  *value = result;
  return true;
}

// Exactly `digits` hex digits (or up to `digits` when digits_exact is false).
bool ParseHex(const std::string& text, size_t digits, bool digits_exact, unsigned* value) {
  if (text.empty() || text.size() > digits || (digits_exact && text.size() != digits)) return false;
  unsigned result = 0;
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    result = result * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(c))
                                                      ? c - '0'
                                                      : tolower(c) - 'a' + 10);
  }
  *value = result;
  return true;
}

// Names of SimBusyRead values, in their order.
const char* const busy_read_names[] = {"complement", "toggle", "stale"};

bool ParseFault(const std::string& value, SimState* state) {
  if (value == "busy-forever") {
    state->busy_forever = true;
  } else if (value == "lock-stuck") {
    state->lock_stuck = true;
  } else if (value == "no-direction-bit") {
    state->no_direction_bit = true;
  } else if (value.compare(0, 9, "bad-cell ") == 0) {
    std::string address = Trim(value.substr(9));
    if (address.compare(0, 2, "0x") == 0 || address.compare(0, 2, "0X") == 0) {
      address = address.substr(2);
    }
    unsigned cell;
    if (!ParseHex(address, 4, false, &cell) || cell >= 8192) return false;
    state->bad_cells.push_back(static_cast<uint16_t>(cell));
  } else {
    return false;
  }
  return true;
}

// One `key = value` line. Returns an empty string or what is wrong.
std::string ParseSetting(const std::string& key, const std::string& value, SimState* state) {
  unsigned number;
  if (key == "chip") {
    if (!SimParseChip(value, &state->chip, &state->signature)) {
      return "unknown chip " + Quoted(value);
    }
  } else if (key == "cable") {
    const int cable = SimFindCable(value);
    if (cable < 0) return "unknown cable " + Quoted(value);
    state->cable = cable;
  } else if (key == "crystal_khz") {
    if (!ParseNumber(value, 0, 40000, &number)) return "crystal_khz must be 0 to 40000";
    state->crystal_khz = number;
  } else if (key == "lock") {
    if (!ParseNumber(value, 0, 3, &number)) return "lock must be 0 to 3";
    state->lock = static_cast<int>(number);
  } else if (key == "power") {
    if (value != "board" && value != "lpt") return "power must be board or lpt";
    state->power_from_port = value == "lpt";
  } else if (key == "port_ns") {
    if (!ParseNumber(value, 50, 100000, &number)) return "port_ns must be 50 to 100000";
    state->port_ns = number;
  } else if (key == "busy_read") {
    int found = -1;
    for (int i = 0; i < 3; ++i) {
      if (value == busy_read_names[i]) found = i;
    }
    if (found < 0) return "busy_read must be complement, toggle or stale";
    state->busy_read = static_cast<SimBusyRead>(found);
  } else if (key == "fault") {
    if (!ParseFault(value, state)) return "unknown fault " + Quoted(value);
  } else {
    return "unknown key " + Quoted(key);
  }
  return "";
}

// One flash row `AAAA: HH ... HH` (16 bytes); next_address is the lowest
// address the row may have.
std::string ParseRow(const std::string& line, SimState* state, unsigned* next_address) {
  const size_t colon = line.find(':');
  unsigned address = 0;
  if (colon == std::string::npos || !ParseHex(Trim(line.substr(0, colon)), 4, true, &address)) {
    return "flash row must begin with a 4-digit hex address and ':'";
  }
  if (address % 16 != 0) return "flash row address must be a multiple of 16";
  if (address < *next_address) return "flash rows must be in ascending order";
  if (address + 16 > state->CodeSize()) return "flash row lies beyond the chip's memory";
  std::istringstream bytes(line.substr(colon + 1));
  std::string item;
  unsigned count = 0;
  while (bytes >> item) {
    unsigned value = 0;
    if (count == 16 || !ParseHex(item, 2, true, &value)) {
      return "flash row must hold 16 bytes of two hex digits";
    }
    state->flash[address + count++] = static_cast<uint8_t>(value);
  }
  if (count != 16) return "flash row must hold 16 bytes of two hex digits";
  *next_address = address + 16;
  return "";
}

}  // namespace

bool SimParseChip(const std::string& text, int* chip, uint32_t* signature) {
  const std::string name = Lower(text);
  for (int i = 0; i < SIM_CHIP_TYPES; ++i) {
    if (name == Lower(sim_chip_types[i].name)) {
      *chip = i;
      return true;
    }
  }
  if (name == "none") {
    *chip = SIM_CHIP_NONE;
    return true;
  }
  unsigned value;
  if (name.compare(0, 2, "0x") == 0 && ParseHex(name.substr(2), 6, true, &value)) {
    *chip = SIM_CHIP_UNKNOWN;
    *signature = value;
    return true;
  }
  return false;
}

int SimFindCable(const std::string& name) {
  for (int i = 0; i < SIM_CABLES; ++i) {
    if (name == sim_cables[i].name) return i;
  }
  return -1;
}

bool SimParseState(const std::string& text, SimState* state, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool in_flash = false;
  unsigned next_address = 0;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) {
    ++number;
    const std::string whole = Trim(line);
    if (!whole.empty() && whole[0] == '#' && whole != header) state->comments.push_back(whole);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::string problem;
    if (in_flash) {
      problem = ParseRow(line, state, &next_address);
    } else if (line == "flash:") {
      in_flash = true;
    } else {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) {
        problem = "expected 'key = value' or 'flash:'";
      } else {
        const std::string key = Trim(line.substr(0, equals));
        if (key != "fault") {
          for (const std::string& other : seen) {
            if (other == key) problem = "key " + Quoted(key) + " given twice";
          }
          seen.push_back(key);
        }
        if (problem.empty()) problem = ParseSetting(key, Trim(line.substr(equals + 1)), state);
      }
    }
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
  }
  return true;
}

std::string SimFormatState(const SimState& state) {
  std::string text = std::string(header) + "\n";
  for (const std::string& comment : state.comments) text += comment + "\n";
  char buffer[80];
  if (state.chip == SIM_CHIP_NONE) {
    text += "chip = none\n";
  } else if (state.chip == SIM_CHIP_UNKNOWN) {
    snprintf(buffer, sizeof buffer, "chip = 0x%06X\n", state.signature & 0xFFFFFF);
    text += buffer;
  } else {
    text += std::string("chip = ") + sim_chip_types[state.chip].name + "\n";
  }
  text += std::string("cable = ") + sim_cables[state.cable].name + "\n";
  text += "crystal_khz = " + std::to_string(state.crystal_khz) + "\n";
  text += "lock = " + std::to_string(state.lock) + "\n";
  text += std::string("power = ") + (state.power_from_port ? "lpt" : "board") + "\n";
  text += "port_ns = " + std::to_string(state.port_ns) + "\n";
  // Like the faults, written only when it differs from the chip's data sheet.
  if (state.busy_read != BUSY_COMPLEMENT) {
    text += std::string("busy_read = ") + busy_read_names[state.busy_read] + "\n";
  }
  for (uint16_t cell : state.bad_cells) {
    snprintf(buffer, sizeof buffer, "fault = bad-cell %04X\n", cell);
    text += buffer;
  }
  if (state.busy_forever) text += "fault = busy-forever\n";
  if (state.lock_stuck) text += "fault = lock-stuck\n";
  if (state.no_direction_bit) text += "fault = no-direction-bit\n";
  text += "flash:\n";
  for (unsigned address = 0; address < state.CodeSize(); address += 16) {
    bool erased = true;
    for (unsigned i = 0; i < 16; ++i) erased = erased && state.flash[address + i] == 0xFF;
    if (erased) continue;
    snprintf(buffer, sizeof buffer, "%04X:", address);
    text += buffer;
    for (unsigned i = 0; i < 16; ++i) {
      snprintf(buffer, sizeof buffer, " %02X", state.flash[address + i]);
      text += buffer;
    }
    text += "\n";
  }
  return text;
}

SimChipSetup SimChipSetupOf(const SimState& state) {
  SimChipSetup setup;
  setup.present = state.chip != SIM_CHIP_NONE;
  if (state.chip >= 0) {
    setup.signature = sim_chip_types[state.chip].signature;
  } else {
    setup.signature = state.signature;
  }
  setup.code_size = state.chip == SIM_CHIP_NONE ? 8192 : state.CodeSize();
  setup.crystal_khz = state.crystal_khz;
  setup.lock_level = state.lock;
  setup.bad_cells = state.bad_cells;
  setup.busy_forever = state.busy_forever;
  setup.busy_read = state.busy_read;
  setup.lock_stuck = state.lock_stuck;
  return setup;
}

