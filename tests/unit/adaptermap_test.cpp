// Pin-map files: the line rules, the bindings and every refusal.
#include "transport/lpt/adaptermap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/lpt_seam.h"
#include "tests/support/recording_port.h"
#include "tests/support/run_error.h"
#include "tests/support/test_files.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

// The four required signals on the wiring of the default cable.
static const char kSpi[] = "MOSI=D5\nSCK=D6\nRESET=D4\nMISO=ACK\n";

class AdapterMap : public testing::Test {
 protected:
  std::string Map(const std::string& content) {
    const std::string path = dir_ + "/cable.map";
    WriteText(path, content);
    return path;
  }
  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST_F(AdapterMap, AcceptedFiles) {
  struct Row {
    const char* name;
    std::string text;
    bool (*check)(const LptWiring& w);
  };
  static const Row rows[] = {
      {"upper-cased and trimmed", "mosi = d5\nsck\t=\tD6 \r\nRESET=D4\nMISO=ACK\n",
       [](const LptWiring& w) {
         return w.mosi.reg == LPT_DATA && w.mosi.mask == 0x20 && w.sck.mask == 0x40;
       }},
      {"name upper-cased, semicolons cut", std::string("NAME=My cable;;\r\n") + kSpi,
       [](const LptWiring& w) { return w.name == "MY CABLE"; }},
      {"later name wins, not trimmed", std::string("NAME=a\nNAME= b \n") + kSpi,
       [](const LptWiring& w) { return w.name == " B "; }},
      {"no name", kSpi, [](const LptWiring& w) { return w.name == "(null)"; }},
      {"BUSY is inverted by the port", "MOSI=D5\nSCK=D6\nRESET=D4\nMISO=BUSY\n",
       [](const LptWiring& w) { return w.miso.mask == 0x80 && w.miso.inverted; }},
      {"~BUSY", "MOSI=D5\nSCK=D6\nRESET=D4\nMISO=~BUSY\n",
       [](const LptWiring& w) { return w.miso.mask == 0x80 && !w.miso.inverted; }},
      {"~ on an output", "MOSI=~D5\nSCK=D6\nRESET=~D4\nMISO=ACK\n",
       [](const LptWiring& w) { return w.mosi.inverted && w.reset.inverted && !w.sck.inverted; }},
      {"ENABLE=STROBE is high when on", std::string(kSpi) + "ENABLE=STROBE\n",
       [](const LptWiring& w) { return w.enable.ctrl_clear == 0x01 && w.enable.ctrl_set == 0; }},
      {"ENABLE=~STROBE is low when on", std::string(kSpi) + "ENABLE=~STROBE\n",
       [](const LptWiring& w) { return w.enable.ctrl_set == 0x01 && w.enable.ctrl_clear == 0; }},
      {"ENABLE=INIT", std::string(kSpi) + "ENABLE=INIT\n",
       [](const LptWiring& w) { return w.enable.ctrl_set == 0x04 && w.enable.ctrl_clear == 0; }},
      {"groups collect pins over pieces and lines",
       std::string(kSpi) + "POWER=D0, D1 ,~D2\nPOWER=D7\nSET=~SELECT\n",
       [](const LptWiring& w) {
         return w.power.data_set == 0x83 && w.power.data_clear == 0x04 && w.set.ctrl_set == 0x08;
       }},
      // The pins of the comments stay free for the SET line.
      {"comments only at the very start",
       std::string(";MOSI=D0\n#MOSI=D1\n") + kSpi + "SET=D0,D1\n",
       [](const LptWiring& w) { return w.mosi.mask == 0x20 && w.set.data_set == 0x03; }},
      {"a serial signal named twice takes the last pin", std::string("MOSI=D0\n") + kSpi,
       [](const LptWiring& w) { return w.mosi.mask == 0x20; }},
      {"XTAL may stay unassigned", kSpi,
       [](const LptWiring& w) { return w.xtal.reg == LPT_UNASSIGNED; }},
      {"XTAL on a data pin", std::string(kSpi) + "XTAL=D3\n",
       [](const LptWiring& w) { return w.xtal.reg == LPT_DATA && w.xtal.mask == 0x08; }},
      {"last line without line end", "MOSI=D5\nSCK=D6\nRESET=D4\nMISO=ACK",
       [](const LptWiring& w) { return w.miso.mask == 0x40; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.check(ReadAdapterMap(Map(row.text).c_str())));
  }
}

TEST_F(AdapterMap, RefusedFiles) {
  struct Row {
    const char* name;
    std::string text;
    std::string message;  // a regular expression of the whole output
  };
  const std::string long_name = "NAME=" + std::string(600, 'A') + "\n";
  const std::string cut_name = std::string(80, 'A') + "...";
  const Row rows[] = {
      {"NAME with blanks is not NAME", std::string(kSpi) + "NAME = d0\n",
       "adapter: invalid signal name 'NAME'\n"},
      // The pin is looked up before the signal.
      {"NAME with blanks and a text", std::string(kSpi) + "NAME = x\n",
       "adapter: invalid LPT pin name 'X'\n"},
      {"trailing comma", "MOSI=D5,\n", "adapter: empty signal or LPT pin name"},
      {"tilde alone", "MOSI=~\n", "adapter: empty signal or LPT pin name"},
      {"empty key", "=D5\n", "adapter: empty signal or LPT pin name"},
      {"input pin for MOSI", "MOSI=ACK\n", "adapter: can't use ACK as MOSI\n"},
      {"output pin for MISO", "MISO=D0\n", "adapter: can't use D0 as MISO\n"},
      {"group on an input pin", "SET=PE\n", "adapter: can't use PE as SET\n"},
      {"XTAL on a control pin", "XTAL=STROBE\n", "adapter: can't use STROBE as XTAL\n"},
      {"MOSI on a control pin", "MOSI=STROBE\nSCK=D6\nRESET=D4\nMISO=ACK\n",
       "adapter: can't use LPT control pins for output SPI signals\n"},
      {"pin bound twice", "POWER=D0\nSET=D0\n", "adapter: LPT pin D0 already used\n"},
      {"pin bound twice on one line", "POWER=D0,~d0\n", "adapter: LPT pin D0 already used\n"},
      {"a pin stays used when its serial signal moves", "MOSI=D0\nMOSI=D5\nSET=D0\n",
       "adapter: LPT pin D0 already used\n"},
      {"unknown pin, upper-cased", "mosi=d9\n", "adapter: invalid LPT pin name 'D9'\n"},
      {"unknown signal", "CLK=D0\n", "adapter: invalid signal name 'CLK'\n"},
      {"no equals sign", "MOSI D5\n", "adapter: invalid string 'MOSI D5'\n"},
      {"nothing after the equals sign", "MOSI=;\n", "adapter: invalid string 'MOSI='\n"},
      {"empty line at the end", std::string(kSpi) + "\n", "adapter: invalid string ''\n"},
      {"blank line", std::string("MOSI=D5\n \t\r\n") + kSpi, "adapter: invalid string ' \\x09'\n"},
      {"comment after a blank", " ;comment\n", "adapter: invalid string ' ;COMMENT'\n"},
      {"MISO missing", "MOSI=D5\nSCK=D6\nRESET=D4\n", "adapter: not all SPI signals defined\n"},
      {"empty file", "", "adapter: not all SPI signals defined\n"},
      // The rest of a line past 511 characters is read as a line of its own,
      // and quoted up to its 80th character.
      {"overlong line", long_name + kSpi, "adapter: invalid string '" + cut_name + "'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Map(row.text);
    EXPECT_RUN_ERROR(ReadAdapterMap(path.c_str()), 70, testing::StrEq(row.message));
  }
}

// A folder is refused as a missing file is, not read as an empty map.
TEST_F(AdapterMap, MissingFileOrFolder) {
  for (const std::string& path : {dir_ + "/missing.map", dir_}) {
    EXPECT_RUN_ERROR(ReadAdapterMap(path.c_str()), 70,
                     testing::MatchesRegex("^Can't open file '" + path + "'\n$"));
  }
}

TEST_F(AdapterMap, OpenedAdapterKeepsTheFileWiringAndNamesIt) {
  const std::string path =
      Map("NAME=wired\nMOSI=D0\nSCK=~D1\nRESET=~D2\nXTAL=~D3\nMISO=ONLINE\nENABLE=~INIT\n");
  const LptWiring map = ReadAdapterMap(path.c_str());
  RecordingPort port;
  // -ar cancels the file's ~ on RESET.
  const auto lpt = OpenCable(port, {.kind = MAP_FILE, .reset_inverted = true}, &map);
  EXPECT_EQ(Seam::Wiring(*lpt).name, "WIRED");
  EXPECT_FALSE(Seam::Wiring(*lpt).reset.inverted);
  // RESET active (high), SCK at logical 0 (pin high), XTAL at rest (pin high).
  EXPECT_EQ(Seam::Data(*lpt), 0x04 | 0x02 | 0x08);
  EXPECT_EQ(Seam::Timing(*lpt).xtal_mask, 0x08);
  EXPECT_EQ(Seam::Wiring(*lpt).enable.ctrl_clear, 0x04u);
  EXPECT_EQ(Seam::Timing(*lpt).setup_writes, 10);
}

TEST_F(AdapterMap, UnnamedAdapterWithoutXtalRefusesAGeneratedClock) {
  const LptWiring map = ReadAdapterMap(Map(kSpi).c_str());
  RecordingPort port;
  EXPECT_RUN_ERROR(OpenCable(port, {.kind = MAP_FILE, .osc_khz = 0}, &map), 70,
                   testing::StrEq("Can't generate XTAL, (null) has no XTAL output\n"));
}
