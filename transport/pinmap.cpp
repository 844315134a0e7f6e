/*
 * Turns pin-map text into a PinMap. ReadPinMap cuts the text after each '\n' and passes the lines
 * on in file order; ReadPinMapLine skips a comment, sets the name or appends entries to the shared
 * map. The first refused line stops the loop, and what was read before it stays in the map beside
 * the error. An unknown signal or an empty piece is not refused here but stored as an entry for
 * the binder to judge.
 */
#include "transport/pinmap.h"

#include <cctype>
#include <cstring>

#include "base/messages.h"

namespace {

struct SignalName {
  const char* name;
  PinSignal signal;
};
const SignalName signal_names[] = {
    {"MOSI", PinSignal::MOSI},   {"MISO", PinSignal::MISO},     {"SCK", PinSignal::SCK},
    {"RESET", PinSignal::RESET}, {"XTAL", PinSignal::XTAL},     {"SET", PinSignal::SET},
    {"POWER", PinSignal::POWER}, {"ENABLE", PinSignal::ENABLE},
};

PinSignal FindSignal(const std::string& key) {
  for (const SignalName& s : signal_names) {
    if (key == s.name) return s.signal;
  }
  return PinSignal::NONE;
}

// Cuts leading blanks and tabs and trailing blanks, tabs and line ends.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

}  // namespace

bool ReadPinMapLine(std::string_view raw, const PinMapRules& rules, PinMap* map) {
  std::string line(raw.substr(0, raw.find('\0')));
  if (!line.empty() && (line[0] == ';' || line[0] == '#')) return true;
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : line) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  while (!line.empty() && strchr("\n\r;", line.back())) line.pop_back();
  const size_t equals = line.find('=');
  // A blank line is refused too, and so is "SCK=;", whose semicolon is already gone.
  if (equals == std::string::npos || equals + 1 == line.size()) {
    map->error = "adapter: invalid string '" + SafeText(line) + "'\n";
    return false;
  }
  const std::string key = line.substr(0, equals);
  const std::string value = line.substr(equals + 1);
  if (rules.name_trimmed ? Trim(key) == "NAME" : key == "NAME") {
    // The name is only ever shown in messages, so it is kept safe to print.
    map->name = rules.name_trimmed ? SafeText(Trim(value)) : SafeText(value, std::string::npos);
    return true;
  }
  const std::string signal = Trim(key);
  // "MISO=11,~BUSY" gives two entries, 11 and an inverted BUSY; a trailing comma adds one with an
  // empty line name.
  for (size_t start = 0;;) {
    const size_t comma = value.find(',', start);
    std::string piece = Trim(value.substr(start, comma - start));
    const bool tilde = !piece.empty() && piece[0] == '~';
    if (tilde) piece.erase(0, 1);
    map->entries.push_back({FindSignal(signal), signal, piece, tilde});
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

PinMap ReadPinMap(std::string_view text, const PinMapRules& rules) {
  PinMap map;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (!ReadPinMapLine(text.substr(start, end - start), rules, &map)) break;
    start = end;
  }
  return map;
}
