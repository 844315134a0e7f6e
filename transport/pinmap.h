// The pin-map file: the text that binds the chip's signals to a transport's
// lines by name, with "~" for an inverted line, and names the adapter. This
// reader knows the line rules and the signal names, nothing of any port:
// each transport's binder (the LPT port's, the bit-bang one) looks the lines
// up, checks them and words its own messages.
//
// A line whose very first character is ';' or '#' is a comment. Every other
// line is upper-cased, loses any run of line ends and semicolons at its end,
// and must then read KEY=VALUE with something after the '='. A key NAME
// names the adapter; any other key is a signal, and each comma-separated
// piece of its value one line for it ("D5", "~BUSY", "11"). Key and pieces
// are trimmed of blanks and tabs (and line ends at their end).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The keys a binder knows, serial signals first; NONE for any other key.
enum class PinSignal { MOSI, MISO, SCK, RESET, XTAL, SET, POWER, ENABLE, NONE };

// One piece of a signal line: the signal, and the line it names.
struct PinMapEntry {
  PinSignal signal;
  std::string signal_text;  // the key as written (upper case, trimmed); may be empty
  std::string line;         // the line's name without "~"; may be empty
  bool inverted;            // a "~" came before it
};

// Where the LPT port's file differs from the transports' maps: there only a
// key of exactly NAME names the adapter and its value is kept as written
// (upper case, untrimmed, whole); in a transport's map NAME may have blanks
// around it and its value is trimmed and quoted as other texts are.
struct PinMapRules {
  bool name_trimmed;
};
constexpr PinMapRules LPT_MAP_RULES = {.name_trimmed = false};
constexpr PinMapRules BITBANG_MAP_RULES = {.name_trimmed = true};

// What a file says, up to the first line that the reader refuses.
struct PinMap {
  std::string name = "(null)";       // the last NAME, safe to print; "(null)" when none
  std::vector<PinMapEntry> entries;  // in the order of the file
  // The message for the line that ends the reading ("adapter: invalid
  // string '...'\n"); empty when every line was read. A binder reports the
  // entries' faults first: they come before that line.
  std::string error;
};

// Reads one line, with or without its line end, into map; false with
// map->error set where the line ends the reading. A NUL byte ends the line's
// text.
bool ReadPinMapLine(std::string_view line, const PinMapRules& rules, PinMap* map);
// Reads the text of a file, whose lines end at '\n'.
PinMap ReadPinMap(std::string_view text, const PinMapRules& rules);
