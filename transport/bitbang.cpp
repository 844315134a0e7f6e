/*
 * Binds chip signals to numbered lines from a pin-map text, turns serial bytes into pin states and
 * turns samples back into bytes. A map file passes through MapFileText, ReadPinMap and Bind, and
 * must yield MOSI, MISO, SCK and RESET, while XTAL may stay at -1. In the engine, Bytes and Idle
 * lay out states in sending order, and Answer finds MISO by position alone, so it needs the same
 * phase and hold counts that Bytes used.
 */
#include "transport/bitbang.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/messages.h"
#include "platform/fileopen.h"
#include "transport/pinmap.h"

namespace {

// The levels of a line that carries signal level `on`.
uint8_t Drive(const BitbangLine& line, bool on) {
  return on != line.inverted ? BitbangBit(line) : 0;
}

struct SignalLine {
  PinSignal signal;
  MapLine BitbangMap::*line;
};
const SignalLine signal_lines[] = {
    {PinSignal::MOSI, &BitbangMap::mosi}, {PinSignal::MISO, &BitbangMap::miso},
    {PinSignal::SCK, &BitbangMap::sck},   {PinSignal::RESET, &BitbangMap::rst},
    {PinSignal::XTAL, &BitbangMap::xtal},
};

bool Fail(std::string* error, const std::string& message) {
  *error = "adapter: " + message + "\n";
  return false;
}

bool Bind(const PinMapEntry& entry, const BitbangLineNames& names, BitbangMap* map,
          std::vector<int>* used, std::string* error) {
  const std::string port = names.port;
  if (entry.line.empty() || entry.signal_text.empty()) {
    return Fail(error, "empty signal or " + port + " line name");
  }
  const int line = names.find(entry.line);
  if (line < 0) return Fail(error, "invalid " + port + " line name '" + SafeText(entry.line) + "'");
  if (std::find(used->begin(), used->end(), line) != used->end()) {
    return Fail(error, port + " line " + SafeText(entry.line) + " already used");
  }
  for (const SignalLine& s : signal_lines) {
    if (s.signal != entry.signal) continue;
    map->*s.line = {line, entry.inverted};
    used->push_back(line);
    return true;
  }
  return Fail(error, "invalid signal name '" + SafeText(entry.signal_text) + "'");
}

// The text of a pin-map file, read whole; a file of more than 64 KB is no
// pin map.
std::string MapFileText(const char* path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(OpenForReading(path), fclose);
  if (!file) Fatal(EXIT_SETTINGS, "Can't open file '%s'\n", path);
  std::string text;
  char buffer[4096];
  size_t n;
  // A text of exactly 65536 bytes passes; a larger file is given up at most one buffer past the
  // limit instead of being read to its end.
  while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0 && text.size() <= 65536) {
    text.append(buffer, n);
  }
  if (ferror(file.get()) || text.size() > 65536) {
    Fatal(EXIT_SETTINGS, "Can't read file '%s'\n", path);
  }
  return text;
}

}  // namespace

uint64_t BitbangPhaseNs(unsigned osc_khz) {
  // Adding osc_khz - 1 rounds the division up, so that the phase is never too short: 12000 kHz
  // gives 667 ns, not 666.
  return (uint64_t{BITBANG_PHASE_CLOCKS} * 1000000 + osc_khz - 1) / osc_khz;
}

uint8_t BitbangBit(const BitbangLine& line) {
  return line.line < 0 ? 0 : static_cast<uint8_t>(1u << line.line);
}

uint8_t BitbangPins::OutputMask(bool xtal_generated) const {
  return static_cast<uint8_t>(BitbangBit(sck) | BitbangBit(mosi) | BitbangBit(rst) |
                              (xtal_generated ? BitbangBit(xtal) : 0));
}

bool ReadBitbangMap(std::string_view text, const BitbangLineNames& names, BitbangMap* map,
                    std::string* error) {
  const PinMap read = ReadPinMap(text, BITBANG_MAP_RULES);
  *map = BitbangMap{};
  std::vector<int> used;
  // Binding comes before the check of read.error, so a fault found by Bind is the one reported. A
  // failure can leave map partly filled.
  for (const PinMapEntry& entry : read.entries) {
    if (!Bind(entry, names, map, &used, error)) return false;
  }
  if (!read.error.empty()) {
    *error = read.error;
    return false;
  }
  map->name = read.name;
  if (map->mosi.line < 0 || map->miso.line < 0 || map->sck.line < 0 || map->rst.line < 0) {
    *error = "adapter: not all SPI signals defined\n";
    return false;
  }
  return true;
}

BitbangMap ReadBitbangMapFile(const char* path, const BitbangLineNames& names) {
  BitbangMap map;
  std::string error;
  if (!ReadBitbangMap(MapFileText(path), names, &map, &error)) {
    Fatal(EXIT_SETTINGS, "%s", error.c_str());
  }
  return map;
}

BitbangEngine::BitbangEngine(const BitbangPins& pins, bool rst_active_high, unsigned phase_states,
                             bool xtal_generated, unsigned hold_states)
    : pins_(pins),
      rst_active_high_(rst_active_high),
      phase_states_(phase_states),
      xtal_generated_(xtal_generated),
      hold_states_(hold_states) {}

uint8_t BitbangEngine::Levels(bool rst_active) const {
  // The comparison serves both polarities: with rst_active_high_ false, an active reset drives the
  // signal low and an inactive one high.
  return static_cast<uint8_t>(Drive(pins_.sck, false) | Drive(pins_.mosi, false) |
                              Drive(pins_.rst, rst_active == rst_active_high_) |
                              (xtal_generated_ ? Drive(pins_.xtal, false) : 0));
}

uint8_t BitbangEngine::Clocked(uint8_t levels) {
  if (!xtal_generated_) return levels;
  // The level carries over between calls, so XTAL keeps alternating from a Bytes run into an Idle
  // run. One clock period takes two states.
  xtal_high_ = !xtal_high_;
  return static_cast<uint8_t>((levels & ~BitbangBit(pins_.xtal)) | Drive(pins_.xtal, xtal_high_));
}

unsigned BitbangEngine::Bytes(const uint8_t* bytes, unsigned count, uint8_t* out) {
  // Levels sets the bits of inverted SCK and MOSI lines; they are cleared here because the ORs
  // below can only add bits.
  const uint8_t base =
      static_cast<uint8_t>(Levels(true) & ~BitbangBit(pins_.sck) & ~BitbangBit(pins_.mosi));
  unsigned n = 0;
  for (unsigned i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t low = static_cast<uint8_t>(base | Drive(pins_.sck, false) |
                                               Drive(pins_.mosi, (bytes[i] >> bit) & 1));
      const uint8_t high =
          static_cast<uint8_t>((low & ~BitbangBit(pins_.sck)) | Drive(pins_.sck, true));
      // With 4 phase states and a hold of 1, a bit is 3 states low, 4 high and 1 low. The sum
      // stays 2 * phase_states_, as ByteStates counts, only while the hold does not exceed the
      // phase.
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

// Bits come most significant first. With 4 phase states and a hold of 1, the first bit reads
// sample 2 * 4 - 1 = 7, which shows state 6, the last with SCK high. Without a hold, the last bit
// reads index count * ByteStates(), hence the extra sample.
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
