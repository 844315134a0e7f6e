// The adapter switches against each simulated cable: found, not found, forced.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

struct CableCase {
  const char* name;
  const char* cable;  // on the simulated board
  std::vector<std::string> switches;
  std::string out;  // after the echoed command
  int status;
};

const std::string connected = "Device connected, 89S52 detected\nNot locked\n";
const std::string wires_end = "Reset pin released\n";
const std::string buffered_end = "Reset pin released\nAdapter disabled\n";
// What the programmer reads when MISO does not reach it: all ones.
const std::string unreachable =
    "No chip answers: the signature reads all ones. Check the cable (-a), the target's power "
    "(-ap), the crystal (-o, or -o0 to have kestrel drive XTAL) and the reset polarity (-ar).\n"
    "Device connected, but not recognised, ID: 0xFFFFFF \n";

TEST(SimCables, AdapterSwitchesAgainstEachCable) {
  const std::string found = connected + buffered_end;
  // -! takes the cable, but a chip that does not answer still ends the run.
  const std::string forced_tail = unreachable + "Can't continue\n" + buffered_end;
  const CableCase cases[] = {
      {"wires only", "nudap", {}, connected + wires_end, 0},
      {"ByteBlaster", "byteblaster", {"-ab"}, found, 0},
      {"ByteBlasterMV", "byteblaster-mv", {"-ab"}, found, 0},
      {"ByteBlaster-II", "byteblaster-ii", {"-ab"}, found, 0},
      {"no ByteBlaster", "nudap", {"-ab"}, "Altera ByteBlaster not found\n", 70},
      {"STK200 is no ByteBlaster", "stk200", {"-ab"}, "Altera ByteBlaster not found\n", 70},
      {"ByteBlaster forced",
       "nudap",
       {"-ab", "-!"},
       "Altera ByteBlaster not found, but forced by '-!'\n" + forced_tail,
       30},
      {"STK200", "stk200", {"-as"}, found, 0},
      {"STK300", "stk300", {"-as"}, found, 0},
      {"ByteBlaster is no STK", "byteblaster", {"-as"}, "Atmel STK* adapter not found\n", 70},
      {"STK forced",
       "none",
       {"-as", "-!"},
       "Atmel STK* adapter not found, but forced by '-!'\n" + forced_tail,
       30},
      {"any buffered finds an STK300", "stk300", {"-aa"}, found, 0},
      {"any buffered finds a ByteBlaster", "byteblaster", {"-aa"}, found, 0},
      {"any buffered finds a ByteBlaster-II", "byteblaster-ii", {"-aa"}, found, 0},
      {"no buffered adapter", "nudap", {"-aa"}, "Known buffered adapter not found\n", 70},
      {"no buffered adapter, force does not apply",
       "xilinx",
       {"-aa", "-!"},
       "Known buffered adapter not found\n",
       70},
      {"XILINX", "xilinx", {"-ax"}, found, 0},
      {"XILINX cannot clock the chip",
       "xilinx",
       {"-ax", "-o0"},
       "Can't generate XTAL, XILINX has no XTAL output\n",
       70},
      {"wires only on an STK cable",
       "stk200",
       {},
       unreachable + "Can't continue\n" + wires_end,
       30},
  };
  for (const CableCase& c : cases) {
    TempDir dir;
    WriteFile(dir.file("board.sim"), std::string("cable = ") + c.cable + "\n");
    std::vector<std::string> args = {"+89S52", "--sim=" + dir.file("board.sim")};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const RunResult run = RunKestrel(args);
    EXPECT_EQ(AfterCommand(run.out), c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

// Pin-map files that describe each cable's wiring in pin levels, against the
// simulated cable: the layer must turn the file's polarities (and those of the
// port's inverted pins) into the levels that the cable needs.
TEST(SimCables, PinMapFilesAgainstTheCables) {
  const std::string wires = "MOSI=D5\nSCK=D6\nRESET=D4\nXTAL=D3\nMISO=ACK\n";
  const std::string refused = unreachable + "Can't continue\n";
  const struct {
    const char* name;
    const char* cable;
    std::string map;
    std::vector<std::string> switches;
    std::string out;  // after the "Adapter" line
    int status;
  } cases[] = {
      {"wires only", "nudap", wires, {}, connected + wires_end, 0},
      {"wires only, generated clock", "nudap", wires, {"-o0"}, connected + wires_end, 0},
      {"ByteBlaster: ALF low opens the buffer",
       "byteblaster",
       "MOSI=D6\nSCK=D0\nRESET=D1\nXTAL=D3\nMISO=BUSY\nENABLE=~ALF\n",
       {},
       connected + buffered_end,
       0},
      {"ByteBlaster: ALF high keeps it shut",
       "byteblaster",
       "MOSI=D6\nSCK=D0\nRESET=D1\nMISO=BUSY\nENABLE=ALF\n",
       {},
       refused + buffered_end,
       30},
      {"ByteBlaster-II",
       "byteblaster-ii",
       "MOSI=D6\nSCK=D0\nRESET=D1\nXTAL=D2\nMISO=BUSY\nENABLE=INIT,STROBE,ALF,SELECT,D4,D5,D7\n",
       {"-o0"},
       connected + buffered_end,
       0},
      {"STK200",
       "stk200",
       "MOSI=D5\nSCK=D4\nRESET=D7\nXTAL=D6\nMISO=ACK\nENABLE=~D2,~D3\n",
       {"-o0"},
       connected + buffered_end,
       0},
      {"XILINX: SET powers the buffer",
       "xilinx",
       "MOSI=D0\nSCK=D1\nRESET=D2\nMISO=ONLINE\nSET=D4\nENABLE=~D3\n",
       {},
       connected + buffered_end,
       0},
      {"RESET active low holds the chip off",
       "nudap",
       "MOSI=D5\nSCK=D6\nRESET=~D4\nMISO=ACK\n",
       {},
       refused + wires_end,
       30},
      {"-ar cancels the tilde on RESET",
       "nudap",
       "MOSI=D5\nSCK=D6\nRESET=~D4\nMISO=ACK\n",
       {"-ar"},
       connected + wires_end,
       0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.file("board.sim"), std::string("cable = ") + c.cable + "\n");
    WriteFile(dir.file("cable.map"), "NAME=mine\n" + c.map);
    std::vector<std::string> args = {"+89S52", "--sim=" + dir.file("board.sim"),
                                     "-am" + dir.file("cable.map")};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const RunResult run = RunKestrel(args);
    EXPECT_EQ(AfterCommand(run.out), "Adapter 'MINE'\n" + c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST(SimCables, PowerFromThePortOnWiresOnly) {
  TempDir dir;
  const RunResult run = RunKestrel({"+89S52", "--sim=" + dir.file("board.sim"), "-ap"});
  EXPECT_EQ(
      AfterCommand(run.out),
      "Power ON\nDevice connected, 89S52 detected\nNot locked\nReset pin released\nPower OFF\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(ReadFile(dir.file("board.sim")).find("power = lpt\n"), std::string::npos);
}

TEST(SimCables, AChipFedByThePortStaysDeadWithoutMinusAp) {
  TempDir dir;
  WriteFile(dir.file("board.sim"), "power = lpt\n");
  // Without -ap the port never raises the power lines: the chip stays dead.
  const RunResult run = RunKestrel({"+89S52", "--sim=" + dir.file("board.sim")});
  EXPECT_NE(run.out.find("but not recognised, ID: 0x000000"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 30);
}

}  // namespace
