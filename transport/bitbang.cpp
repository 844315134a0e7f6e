#include "transport/bitbang.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The levels of a line that carries signal level `on`.
uint8_t Drive(const BitbangLine& line, bool on) {
  return on != line.inverted ? BitbangBit(line) : 0;
}

struct Signal {
  const char* name;
  BitbangLine BitbangPins::*line;
};
const Signal signals[] = {
    {"MOSI", &BitbangPins::mosi}, {"MISO", &BitbangPins::miso}, {"SCK", &BitbangPins::sck},
    {"RESET", &BitbangPins::rst}, {"XTAL", &BitbangPins::xtal},
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Text from the file, safe to quote: other bytes than printable ASCII as \xHH.
std::string Quoted(const std::string& text) {
  std::string safe;
  for (unsigned char c : text.substr(0, 80)) {
    if (c >= ' ' && c <= '~') {
      safe += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      safe += hex;
    }
  }
  return text.size() > 80 ? safe + "..." : safe;
}

struct MapReader {
  const BitbangLineName* names;
  int name_count;
  std::string port;
  BitbangPins* pins;
  uint8_t used = 0;
  std::string error;

  bool Fail(const std::string& message) {
    error = "adapter: " + message + "\n";
    return false;
  }

  int FindLine(const std::string& name) const {
    for (int i = 0; i < name_count; ++i) {
      if (strcasecmp(names[i].name, name.c_str()) == 0) return names[i].line;
    }
    return -1;
  }

  bool Bind(const std::string& signal, std::string line_name) {
    const bool tilde = !line_name.empty() && line_name[0] == '~';
    if (tilde) line_name.erase(0, 1);
    if (line_name.empty() || signal.empty()) return Fail("empty signal or " + port + " line name");
    const int line = FindLine(line_name);
    if (line < 0) return Fail("invalid " + port + " line name '" + Quoted(line_name) + "'");
    if (used & (1u << line)) return Fail(port + " line " + Quoted(line_name) + " already used");
    for (const Signal& s : signals) {
      if (strcasecmp(s.name, signal.c_str()) != 0) continue;
      pins->*s.line = {static_cast<int8_t>(line), tilde};
      used |= static_cast<uint8_t>(1u << line);
      return true;
    }
    return Fail("invalid signal name '" + Quoted(signal) + "'");
  }

  bool Line(std::string line, std::string* name) {
    if (!line.empty() && (line[0] == ';' || line[0] == '#')) return true;
    while (!line.empty() && strchr("\n\r;", line.back())) line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 == line.size()) {
      return Fail("invalid string '" + Quoted(Upper(line)) + "'");
    }
    const std::string signal = Trim(line.substr(0, equals));
    const std::string value = line.substr(equals + 1);
    if (Upper(signal) == "NAME") {
      *name = Quoted(Trim(value));
      return true;
    }
    for (size_t start = 0;;) {
      const size_t comma = value.find(',', start);
      if (!Bind(signal, Trim(value.substr(start, comma - start)))) return false;
      if (comma == std::string::npos) return true;
      start = comma + 1;
    }
  }
};

}  // namespace

uint64_t BitbangPhaseNs(unsigned osc_khz) {
  return (uint64_t{BITBANG_PHASE_CLOCKS} * 1000000 + osc_khz - 1) / osc_khz;
}

uint8_t BitbangBit(const BitbangLine& line) {
  return line.line < 0 ? 0 : static_cast<uint8_t>(1u << line.line);
}

uint8_t BitbangPins::OutputMask(bool xtal_generated) const {
  return static_cast<uint8_t>(BitbangBit(sck) | BitbangBit(mosi) | BitbangBit(rst) |
                              (xtal_generated ? BitbangBit(xtal) : 0));
}

bool ParseBitbangMap(const std::string& text, const BitbangLineName* names, int name_count,
                     const char* port, BitbangPins* pins, std::string* name, std::string* error) {
  *pins = BitbangPins{};
  MapReader reader{names, name_count, port, pins, 0, ""};
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!reader.Line(text.substr(start, end - start), name)) {
      *error = reader.error;
      return false;
    }
    start = end + 1;
  }
  if (pins->mosi.line < 0 || pins->miso.line < 0 || pins->sck.line < 0 || pins->rst.line < 0) {
    *error = "adapter: not all SPI signals defined\n";
    return false;
  }
  return true;
}

BitbangEngine::BitbangEngine(const BitbangPins& pins, bool rst_active_high,
                             unsigned phase_states, bool xtal_generated, unsigned hold_states)
    : pins_(pins),
      rst_active_high_(rst_active_high),
      phase_states_(phase_states),
      xtal_generated_(xtal_generated),
      hold_states_(hold_states) {}

uint8_t BitbangEngine::Levels(bool rst_active) const {
  return static_cast<uint8_t>(Drive(pins_.sck, false) | Drive(pins_.mosi, false) |
                              Drive(pins_.rst, rst_active == rst_active_high_) |
                              (xtal_generated_ ? Drive(pins_.xtal, false) : 0));
}

uint8_t BitbangEngine::Clocked(uint8_t levels) {
  if (!xtal_generated_) return levels;
  xtal_high_ = !xtal_high_;
  return static_cast<uint8_t>((levels & ~BitbangBit(pins_.xtal)) | Drive(pins_.xtal, xtal_high_));
}

unsigned BitbangEngine::Bytes(const uint8_t* bytes, unsigned count, uint8_t* out) {
  const uint8_t base =
      static_cast<uint8_t>(Levels(true) & ~BitbangBit(pins_.sck) & ~BitbangBit(pins_.mosi));
  unsigned n = 0;
  for (unsigned i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t low = static_cast<uint8_t>(base | Drive(pins_.sck, false) |
                                               Drive(pins_.mosi, (bytes[i] >> bit) & 1));
      const uint8_t high =
          static_cast<uint8_t>((low & ~BitbangBit(pins_.sck)) | Drive(pins_.sck, true));
      for (unsigned s = hold_states_; s < phase_states_; ++s) out[n++] = Clocked(low);
      for (unsigned s = 0; s < phase_states_; ++s) out[n++] = Clocked(high);
      for (unsigned s = 0; s < hold_states_; ++s) out[n++] = Clocked(low);
    }
  }
  return n;
}

unsigned BitbangEngine::Idle(unsigned count, bool rst_active, uint8_t* out) {
  const uint8_t levels = Levels(rst_active);
  for (unsigned i = 0; i < count; ++i) out[i] = Clocked(levels);
  return count;
}

bool BitbangEngine::Miso(uint8_t sample) const {
  return ((sample & BitbangBit(pins_.miso)) != 0) != pins_.miso.inverted;
}

void BitbangEngine::Answer(const uint8_t* samples, unsigned count, uint8_t* bytes) const {
  for (unsigned i = 0; i < count; ++i) {
    unsigned value = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      // The sample after the last state with SCK high: MISO as the rising
      // edge's phase left it.
      const uint8_t sample = samples[(i * 16 + 2 * bit + 2) * phase_states_ - hold_states_];
      value = (value << 1) | (Miso(sample) ? 1u : 0u);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
}
