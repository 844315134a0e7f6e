// The pin-map reader on its own: what each line gives (signals, lines,
// inversion, the name), where the LPT port's rules and the transports' differ,
// and the line that ends the reading.
#include "transport/pinmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An entry as "SIGNAL_TEXT=~LINE", with '?' for a key that names no signal.
std::vector<std::string> Entries(const PinMap& map) {
  std::vector<std::string> entries;
  for (const PinMapEntry& e : map.entries) {
    entries.push_back((e.signal == PinSignal::NONE ? "?" : "") + e.signal_text + "=" +
                      (e.inverted ? "~" : "") + e.line);
  }
  return entries;
}

TEST(PinMapReader, LinesGiveEntriesInTheOrderOfTheFile) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"upper-cased and trimmed, any line end",
       "mosi = d5\r\nsck\t=\t~D6 ;;\nRESET=D4",
       {"MOSI=D5", "SCK=~D6", "RESET=D4"}},
      {"pieces of a value, a group over lines",
       "POWER=D0, ~D1 ,D2\nPOWER=D7\n",
       {"POWER=D0", "POWER=~D1", "POWER=D2", "POWER=D7"}},
      {"every signal name",
       "MOSI=1\nMISO=2\nSCK=3\nRESET=4\nXTAL=5\nSET=6\nPOWER=7\nENABLE=8\n",
       {"MOSI=1", "MISO=2", "SCK=3", "RESET=4", "XTAL=5", "SET=6", "POWER=7", "ENABLE=8"}},
      {"a key that names no signal", "CLK=D0\nRST=D4\n", {"?CLK=D0", "?RST=D4"}},
      {"empty pieces and keys are the binder's to refuse",
       "=D5\nMOSI=~,\n",
       {"?=D5", "MOSI=~", "MOSI="}},
      // Blanks after "~" stay: the binder finds no such line.
      {"a blank after ~", "MOSI=~ D5\n", {"MOSI=~ D5"}},
      {"comments only at the very start", ";MOSI=D0\n#MOSI=D1\n", {}},
      {"a NUL ends its line's text",
       std::string("MOSI=D5\0junk\nSCK=D6\n", 20),
       {"MOSI=D5", "SCK=D6"}},
  };
  for (const Case& c : cases) {
    for (const PinMapRules& rules : {LPT_MAP_RULES, BITBANG_MAP_RULES}) {
      const PinMap map = ReadPinMap(c.text, rules);
      EXPECT_EQ(Entries(map), c.entries) << c.name;
      EXPECT_EQ(map.error, "") << c.name;
      EXPECT_EQ(map.name, "(null)") << c.name;
    }
  }
}

TEST(PinMapReader, TheNameByTheRulesOfEachFile) {
  struct Case {
    std::string text;
    const char* lpt_name;  // "" where the line is a signal line there
    const char* bitbang_name;
  };
  const Case cases[] = {
      {"NAME=My cable;;\r\n", "MY CABLE", "MY CABLE"},
      {"name= a b \n", " A B ", "A B"},
      {"NAME=a\nNAME=b\n", "B", "B"},
      {" NAME = x\n", "", "X"},
      {"NAME=\x1b[2J\n", "\\x1B[2J", "\\x1B[2J"},
  };
  for (const Case& c : cases) {
    const PinMap lpt = ReadPinMap(c.text, LPT_MAP_RULES);
    const PinMap bitbang = ReadPinMap(c.text, BITBANG_MAP_RULES);
    EXPECT_EQ(lpt.name, *c.lpt_name ? c.lpt_name : "(null)") << c.text;
    EXPECT_EQ(lpt.entries.empty(), *c.lpt_name != 0) << c.text;
    EXPECT_EQ(bitbang.name, c.bitbang_name) << c.text;
    EXPECT_TRUE(bitbang.entries.empty()) << c.text;
  }
  // With blanks around NAME the LPT port reads a signal called NAME.
  EXPECT_EQ(Entries(ReadPinMap(" NAME = x\n", LPT_MAP_RULES)), std::vector<std::string>{"?NAME=X"});
  // A long name is kept whole on the LPT port, cut as other quoted texts elsewhere.
  const std::string long_name = "NAME=" + std::string(100, 'n') + "\n";
  EXPECT_EQ(ReadPinMap(long_name, LPT_MAP_RULES).name, std::string(100, 'N'));
  EXPECT_EQ(ReadPinMap(long_name, BITBANG_MAP_RULES).name, std::string(80, 'N') + "...");
}

// The line that ends the reading keeps the entries before it and none after.
TEST(PinMapReader, ALineWithoutAValueEndsTheReading) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"MOSI=D5\nmosi d5\nSCK=D6\n", "adapter: invalid string 'MOSI D5'\n"},
      {"MOSI=D5\nMOSI=;\n", "adapter: invalid string 'MOSI='\n"},
      {"MOSI=D5\n\nSCK=D6\n", "adapter: invalid string ''\n"},
      {"MOSI=D5\n \t\r\n", "adapter: invalid string ' \\x09'\n"},
      {"MOSI=D5\n ;comment\n", "adapter: invalid string ' ;COMMENT'\n"},
  };
  for (const Case& c : cases) {
    for (const PinMapRules& rules : {LPT_MAP_RULES, BITBANG_MAP_RULES}) {
      const PinMap map = ReadPinMap(c.text, rules);
      EXPECT_EQ(map.error, c.error) << c.text;
      EXPECT_EQ(Entries(map), std::vector<std::string>{"MOSI=D5"}) << c.text;
    }
  }
}

}  // namespace
