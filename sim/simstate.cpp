#include "sim/simstate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/simcable.h"
#include "sim/simchip.h"

SimState::SimState() {
  memset(flash, 0xFF, sizeof flash);
  memset(eeprom, 0xFF, sizeof eeprom);
  memset(user_row, 0xFF, sizeof user_row);
}

unsigned SimState::CodeSize() const {
  if (chip == SIM_CHIP_NONE) return 0;
  if (chip == SIM_CHIP_UNKNOWN) return 8192;
  return sim_chip_types[chip].code_size;
}

const SimChipModel& SimState::Model() const {
  return chip >= 0 ? *sim_chip_types[chip].model : sim_model_s5x;
}

unsigned SimState::EepromSize() const { return chip == SIM_CHIP_NONE ? 0 : Model().eeprom_size; }

unsigned SimState::UserRowSize() const { return chip == SIM_CHIP_NONE ? 0 : Model().user_row_size; }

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
  } else if (value == "erase-fails") {
    state->erase_fails = true;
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
  } else if (key == "fuses") {
    // Fuse4 .. Fuse1, as the fuse read answers them in bits 3..0.
    if (value.size() != 4 || value.find_first_not_of("01") != std::string::npos) {
      return "fuses must be four binary digits, Fuse4 to Fuse1";
    }
    state->fuses = static_cast<uint8_t>(std::stoi(value, nullptr, 2));
  } else if (key == "spi_mode") {
    if (!ParseNumber(value, 0, 1, &number)) return "spi_mode must be 0 or 1";
    state->spi_mode = static_cast<int>(number);
  } else if (key == "lock_covers") {
    if (value != "all" && value != "code") return "lock_covers must be all or code";
    state->lock_covers_all = value == "all";
  } else if (key == "fault") {
    if (!ParseFault(value, state)) return "unknown fault " + Quoted(value);
  } else {
    return "unknown key " + Quoted(key);
  }
  return "";
}

// The memories that the state file keeps in rows, each after its own line.
const struct {
  const char* line;
  const char* name;
  const char* key;
} sections[] = {
    {"flash:", "flash", ""},
    {"eeprom:", "eeprom", "eeprom "},
    {"user_row:", "user_row", "user_row "},
};
// The line and the rows of a section are written only for a chip that has its memory.
enum { SECTIONS = 3 };

unsigned SectionSize(const SimState& state, int section) {
  return section == 0 ? state.CodeSize() : section == 1 ? state.EepromSize() : state.UserRowSize();
}

uint8_t* SectionMemory(SimState* state, int section) {
  return section == 0 ? state->flash : section == 1 ? state->eeprom : state->user_row;
}
const uint8_t* SectionMemory(const SimState& state, int section) {
  return section == 0 ? state.flash : section == 1 ? state.eeprom : state.user_row;
}

int FindSection(const std::string& line) {
  for (int i = 0; i < SECTIONS; ++i) {
    if (line == sections[i].line) return i;
  }
  return -1;
}

// One row `AAAA: HH ... HH` (16 bytes) of a section; next_address is the
// lowest address the row may have.
std::string ParseRow(const std::string& line, int section, SimState* state,
                     unsigned* next_address) {
  const std::string name = sections[section].name;
  const size_t colon = line.find(':');
  unsigned address = 0;
  if (colon == std::string::npos || !ParseHex(Trim(line.substr(0, colon)), 4, true, &address)) {
    return name + " row must begin with a 4-digit hex address and ':'";
  }
  if (address % 16 != 0) return name + " row address must be a multiple of 16";
  if (address < *next_address) return name + " rows must be in ascending order";
  if (address + 16 > SectionSize(*state, section)) {
    return name + " row lies beyond the chip's memory";
  }
  std::istringstream bytes(line.substr(colon + 1));
  std::string item;
  unsigned count = 0;
  uint8_t* memory = SectionMemory(state, section);
  while (bytes >> item) {
    unsigned value = 0;
    if (count == 16 || !ParseHex(item, 2, true, &value)) {
      return name + " row must hold 16 bytes of two hex digits";
    }
    memory[address + count++] = static_cast<uint8_t>(value);
  }
  if (count != 16) return name + " row must hold 16 bytes of two hex digits";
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

uint32_t SimStateCheck(const SimState& state) {
  // CRC-32 (the polynomial of zip and PNG), bit by bit: a few kilobytes a run.
  uint32_t crc = 0xFFFFFFFFu;
  const auto add = [&crc](uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  };
  add(static_cast<uint8_t>(state.lock));
  // The first 8 KB always, so that the check of an 89S5x's file is what it
  // was before the larger chips came.
  const unsigned code = std::max(8192u, state.CodeSize());
  for (unsigned i = 0; i < code; ++i) add(state.flash[i]);
  for (unsigned i = 0; i < state.EepromSize(); ++i) add(state.eeprom[i]);
  for (unsigned i = 0; i < state.UserRowSize(); ++i) add(state.user_row[i]);
  if (state.chip != SIM_CHIP_NONE && state.Model().has_fuses) add(state.fuses);
  return ~crc;
}

namespace {

// What reading a file's text has reached, line by line.
struct Reader {
  SimState* state;
  int number = 0;
  int section = -1;  // the section whose rows are being read
  bool sections_seen[SECTIONS] = {};
  bool ended = false;    // the closing line was read
  bool checked = false;  // it carries a check
  uint32_t check = 0;
  unsigned next_address = 0;
  std::vector<std::string> seen;
  std::vector<SimComment> waiting;  // comment lines before the next line
};

// The key of a line as the comments know it; the written form of a fault, so
// that a comment finds its fault again however the file spelt it.
std::string FaultKey(const SimState& state, const std::string& value) {
  if (value.compare(0, 9, "bad-cell ") != 0) return "fault " + value;
  char key[24];
  snprintf(key, sizeof key, "fault bad-cell %04X", state.bad_cells.back());
  return key;
}

// The closing line: "end", or "end = " and the check in 8 hex digits.
std::string ParseEnd(const std::string& line, Reader* reader) {
  reader->ended = true;
  if (line == "end") return "";
  const size_t equals = line.find('=');
  unsigned check;
  if (equals == std::string::npos || Trim(line.substr(0, equals)) != "end" ||
      !ParseHex(Trim(line.substr(equals + 1)), 8, true, &check)) {
    return "the closing line must be 'end' or 'end = ' and 8 hex digits";
  }
  reader->checked = true;
  reader->check = check;
  return "";
}

std::string ParseKeyLine(const std::string& line, Reader* reader, std::string* key) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return "expected 'key = value' or 'flash:'";
  *key = Trim(line.substr(0, equals));
  const std::string value = Trim(line.substr(equals + 1));
  if (*key != "fault") {
    for (const std::string& other : reader->seen) {
      if (other == *key) return "key " + Quoted(*key) + " given twice";
    }
    reader->seen.push_back(*key);
  }
  std::string problem = ParseSetting(*key, value, reader->state);
  if (problem.empty() && *key == "fault") *key = FaultKey(*reader->state, value);
  return problem;
}

// One line without its comment; *key tells which line it was.
std::string ParseLine(const std::string& line, Reader* reader, std::string* key) {
  if (reader->ended) return "nothing may follow the closing 'end' line";
  if (line == "end" || line.compare(0, 4, "end ") == 0 || line.compare(0, 4, "end=") == 0) {
    *key = "end";
    return ParseEnd(line, reader);
  }
  const int section = FindSection(line);
  if (section >= 0) {
    *key = line;
    if (reader->sections_seen[section]) return "section " + Quoted(line) + " given twice";
    if (section > 0 && SectionSize(*reader->state, section) == 0) {
      return "section " + Quoted(line) + " on a chip without that memory";
    }
    reader->sections_seen[section] = true;
    reader->section = section;
    reader->next_address = 0;
    return "";
  }
  if (reader->section >= 0) {
    const std::string problem =
        ParseRow(line, reader->section, reader->state, &reader->next_address);
    char row[8];
    snprintf(row, sizeof row, "%04X:", (reader->next_address - 16) & 0xFFFF);
    *key = sections[reader->section].key + std::string(row);
    return problem;
  }
  return ParseKeyLine(line, reader, key);
}

// The comments of one line of the file: a comment line waits for the line
// after it; a comment after a line's text belongs to that line.
void KeepComments(const std::string& key, const std::string& comment, Reader* reader) {
  for (SimComment& waiting : reader->waiting) {
    waiting.line = key;
    reader->state->comments.push_back(waiting);
  }
  reader->waiting.clear();
  if (!comment.empty()) reader->state->comments.push_back({key, comment, true});
}

std::string LineProblem(const std::string& raw, Reader* reader) {
  if (raw.find('\0') != std::string::npos) return "holds a NUL byte";
  std::string line = raw;
  std::string comment;
  const size_t hash = line.find('#');
  if (hash != std::string::npos) {
    comment = Trim(line.substr(hash));
    line.erase(hash);
  }
  line = Trim(line);
  if (line.empty()) {
    if (!comment.empty() && !(reader->number == 1 && comment == header)) {
      if (reader->ended) return "nothing may follow the closing 'end' line";
      reader->waiting.push_back({"", comment, false});
    }
    return "";
  }
  std::string key;
  const std::string problem = ParseLine(line, reader, &key);
  if (problem.empty()) KeepComments(key, comment, reader);
  return problem;
}

// What a whole file must show at its end: the closing line of a written
// file, and a check that matches what was read.
std::string EndProblem(const std::string& text, const Reader& reader) {
  // A written file begins with its first line; a file that is no more than
  // the start of that line is one whose writing stopped there.
  const std::string first = text.substr(0, text.find('\n'));
  const bool cut_in_first = text.find('\n') == std::string::npos && !text.empty() &&
                            std::string(header).compare(0, text.size(), text) == 0;
  const bool written = Trim(first) == header || cut_in_first;
  if (written && !reader.ended) {
    return "the file ends without its closing 'end' line: it was cut short, or written by an "
           "earlier kestrel; to take it as it is, add a line 'end' at its end";
  }
  if (reader.checked && reader.check != SimStateCheck(*reader.state)) {
    const std::string covered = reader.state->EepromSize() || reader.state->UserRowSize()
                                    ? "the lock, the fuses and the memory rows"
                                    : "the lock and the flash rows";
    return covered +
           " do not match the check of the closing line: the file is torn, or they "
           "were changed by hand; to take it as it is, change that line to 'end'";
  }
  return "";
}

}  // namespace

bool SimParseState(const std::string& text, SimState* state, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  Reader reader;
  reader.state = state;
  std::string problem;
  if (!text.empty() && text[0] == SIM_STATE_WRITING_MARK) {
    ++reader.number;
    problem =
        "the file is torn: a run stopped while it wrote the file; to take it as it is, "
        "change the '!' that begins it to '#'";
  }
  while (problem.empty() && std::getline(lines, line)) {
    ++reader.number;
    problem = LineProblem(line, &reader);
  }
  if (problem.empty()) {
    KeepComments("end", "", &reader);
    ++reader.number;
    problem = EndProblem(text, reader);
  }
  if (problem.empty()) return true;
  *error = "line " + std::to_string(reader.number) + ": " + problem;
  return false;
}

namespace {

// The lines of a state's text, each with its key, before the comments join them.
struct Line {
  std::string key;
  std::string text;
};

std::vector<Line> StateLines(const SimState& state) {
  std::vector<Line> lines;
  char buffer[80];
  if (state.chip == SIM_CHIP_NONE) {
    lines.push_back({"chip", "chip = none"});
  } else if (state.chip == SIM_CHIP_UNKNOWN) {
    snprintf(buffer, sizeof buffer, "chip = 0x%06X", state.signature & 0xFFFFFF);
    lines.push_back({"chip", buffer});
  } else {
    lines.push_back({"chip", std::string("chip = ") + sim_chip_types[state.chip].name});
  }
  lines.push_back({"cable", std::string("cable = ") + sim_cables[state.cable].name});
  lines.push_back({"crystal_khz", "crystal_khz = " + std::to_string(state.crystal_khz)});
  lines.push_back({"lock", "lock = " + std::to_string(state.lock)});
  const SimChipModel& model = state.Model();
  if (state.chip != SIM_CHIP_NONE && model.has_fuses) {
    std::string fuses = "fuses = ";
    for (int bit = 3; bit >= 0; --bit) fuses += (state.fuses >> bit & 1) ? '1' : '0';
    lines.push_back({"fuses", fuses});
  }
  lines.push_back({"power", std::string("power = ") + (state.power_from_port ? "lpt" : "board")});
  lines.push_back({"port_ns", "port_ns = " + std::to_string(state.port_ns)});
  // Like the faults, written only when it differs from the chip's data sheet.
  if (state.busy_read != BUSY_COMPLEMENT) {
    lines.push_back({"busy_read", std::string("busy_read = ") + busy_read_names[state.busy_read]});
  }
  if (state.spi_mode >= 0 && state.spi_mode != model.spi_mode) {
    lines.push_back({"spi_mode", "spi_mode = " + std::to_string(state.spi_mode)});
  }
  if (!state.lock_covers_all) lines.push_back({"lock_covers", "lock_covers = code"});
  for (uint16_t cell : state.bad_cells) {
    snprintf(buffer, sizeof buffer, "bad-cell %04X", cell);
    lines.push_back({std::string("fault ") + buffer, std::string("fault = ") + buffer});
  }
  static const struct {
    const char* name;
    bool SimState::*set;
  } faults[] = {
      {"busy-forever", &SimState::busy_forever},
      {"lock-stuck", &SimState::lock_stuck},
      {"erase-fails", &SimState::erase_fails},
      {"no-direction-bit", &SimState::no_direction_bit},
  };
  for (const auto& fault : faults) {
    if (state.*fault.set) {
      lines.push_back({std::string("fault ") + fault.name, std::string("fault = ") + fault.name});
    }
  }
  for (int section = 0; section < SECTIONS; ++section) {
    const unsigned size = SectionSize(state, section);
    if (section > 0 && size == 0) continue;
    lines.push_back({sections[section].line, sections[section].line});
    const uint8_t* memory = SectionMemory(state, section);
    for (unsigned address = 0; address < size; address += 16) {
      bool erased = true;
      for (unsigned i = 0; i < 16; ++i) erased = erased && memory[address + i] == 0xFF;
      if (erased) continue;
      snprintf(buffer, sizeof buffer, "%04X:", address);
      std::string row = buffer;
      for (unsigned i = 0; i < 16; ++i) {
        snprintf(buffer, sizeof buffer, " %02X", memory[address + i]);
        row += buffer;
      }
      lines.push_back({sections[section].key + row.substr(0, 5), row});
    }
  }
  snprintf(buffer, sizeof buffer, "end = %08X", SimStateCheck(state));
  lines.push_back({"end", buffer});
  return lines;
}

// The section of a row's key, or -1 for a line that is no row.
int RowSection(const std::string& key) {
  if (key.size() < 5 || key.back() != ':') return -1;
  for (int section = 0; section < SECTIONS; ++section) {
    const std::string prefix = sections[section].key;
    if (key.size() == prefix.size() + 5 && key.compare(0, prefix.size(), prefix) == 0 &&
        key.find(' ', prefix.size()) == std::string::npos) {
      return section;
    }
  }
  return -1;
}

// The line that a comment is written with: its own, or where that line is no
// longer written (an erased row, a setting back at its default), the next
// row of its section (or the line after the section) for a row's comment and
// the flash line for a setting's.
size_t CommentPlace(const SimComment& comment, const std::vector<Line>& lines) {
  size_t flash = 0;
  const int section = RowSection(comment.line);
  int current = -1;  // the section of the lines passed
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].key == comment.line) return i;
    if (lines[i].key == "flash:") flash = i;
    if (section < 0) continue;
    const int starts = FindSection(lines[i].key);
    const bool after_rows = starts >= 0 || lines[i].key == "end";
    if (current == section && (after_rows || lines[i].key > comment.line)) return i;
    if (starts >= 0) current = starts;
  }
  return flash;
}

}  // namespace

std::string SimFormatState(const SimState& state) {
  const std::vector<Line> lines = StateLines(state);
  std::vector<std::string> before(lines.size()), after(lines.size());
  for (const SimComment& comment : state.comments) {
    const size_t place = CommentPlace(comment, lines);
    if (comment.at_end_of_line && lines[place].key == comment.line && after[place].empty()) {
      after[place] = "  " + comment.text;
    } else {
      before[place] += comment.text + "\n";
    }
  }
  std::string text = std::string(header) + "\n";
  for (size_t i = 0; i < lines.size(); ++i) text += before[i] + lines[i].text + after[i] + "\n";
  return text;
}

SimChipSetup SimChipSetupOf(const SimState& state) {
  SimChipSetup setup;
  setup.present = state.chip != SIM_CHIP_NONE;
  setup.model = &state.Model();
  setup.spi_mode =
      static_cast<uint8_t>(state.spi_mode >= 0 ? state.spi_mode : setup.model->spi_mode);
  setup.fuses = state.fuses;
  setup.lock_covers_all = state.lock_covers_all;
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
  setup.erase_fails = state.erase_fails;
  return setup;
}

void SimLoadChip(const SimState& state, SimChip* chip) {
  if (state.chip == SIM_CHIP_NONE) return;
  memcpy(chip->Flash(), state.flash, state.CodeSize());
  memcpy(chip->Eeprom(), state.eeprom, state.EepromSize());
  memcpy(chip->UserRow(), state.user_row, state.UserRowSize());
}

void SimStoreChip(const SimChip& chip, SimState* state) {
  if (state->chip != SIM_CHIP_NONE) {
    memcpy(state->flash, chip.Flash(), state->CodeSize());
    memcpy(state->eeprom, chip.Eeprom(), state->EepromSize());
    memcpy(state->user_row, chip.UserRow(), state->UserRowSize());
    if (state->Model().has_fuses) state->fuses = chip.Fuses();
  }
  state->lock = chip.LockLevel();
}
