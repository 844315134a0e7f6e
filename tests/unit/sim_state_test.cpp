// The simulated target's state file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/simstatefile.h"
#include "sim/simstate.h"
#include "sim/simtarget.h"
#include "tests/support/test_files.h"

namespace {

class SimStateFile : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // The file open and locked, as a run holds it.
  int Lock(const char* name) {
    int fd = -1;
    bool timed_out;
    std::string error;
    EXPECT_TRUE(SimLockStateFile(Path(name), &fd, &timed_out, &error)) << error;
    return fd;
  }
  Scratch scratch_;
  const std::string dir_ = scratch_.path();
};

TEST(SimState, DefaultsWriteAsAFreshErasedChip) {
  SimState state;
  EXPECT_EQ(SimFormatState(state),
            "# simulated target of kestrel\n"
            "chip = 89S52\n"
            "cable = nudap\n"
            "crystal_khz = 12000\n"
            "lock = 0\n"
            "power = board\n"
            "port_ns = 1000\n"
            "flash:\n"
            "end = 4965E1E8\n");
}

TEST(SimState, RoundTripKeepsEveryKeyAndTheFlashRows) {
  SimState state;
  ASSERT_TRUE(SimParseChip("0x1E5A06", &state.chip, &state.signature));
  state.cable = SimFindCable("byteblaster-ii");
  state.crystal_khz = 0;
  state.lock = 2;
  state.power_from_port = true;
  state.port_ns = 50;
  state.bad_cells = {0x0010, 0x1FFF};
  state.busy_forever = true;
  state.lock_stuck = true;
  state.erase_fails = true;
  state.no_direction_bit = true;
  state.busy_read = BUSY_STALE;
  state.flash[0x0000] = 0x02;
  state.flash[0x0017] = 0x00;
  state.flash[0x1FF0] = 0x7E;
  const std::string text = SimFormatState(state);
  EXPECT_NE(text.find("\n0000: 02 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n0010: FF FF FF FF FF FF FF 00 FF"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n0020:"), std::string::npos) << "erased rows are left out";

  SimState back;
  std::string error;
  ASSERT_TRUE(SimParseState(text, &back, &error)) << error;
  EXPECT_EQ(SimFormatState(back), text);
  EXPECT_EQ(back.chip, SIM_CHIP_UNKNOWN);
  EXPECT_EQ(back.signature, 0x1E5A06u);
  EXPECT_EQ(back.bad_cells, state.bad_cells);
  EXPECT_EQ(back.busy_read, BUSY_STALE);
  EXPECT_TRUE(back.erase_fails);
  EXPECT_EQ(memcmp(back.flash, state.flash, sizeof state.flash), 0);
}

TEST(SimState, ParsesCommentsCaseAndMissingKeys) {
  SimState state;
  state.port_ns = 777;  // a default that the text leaves alone
  std::string error;
  ASSERT_TRUE(
      SimParseState("# board on the desk\n"
                    "  chip = 89ls51   # the old one\n"
                    "\n"
                    "cable=stk300\n"
                    "busy_read = toggle\n"
                    "fault = bad-cell 0x0ABC\n"
                    "flash:\n"
                    "0FF0: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n",
                    &state, &error))
      << error;
  EXPECT_EQ(state.chip, 1);
  EXPECT_EQ(state.cable, SimFindCable("stk300"));
  EXPECT_EQ(state.port_ns, 777u);
  EXPECT_EQ(state.busy_read, BUSY_TOGGLE);
  ASSERT_EQ(state.bad_cells.size(), 1u);
  EXPECT_EQ(state.bad_cells[0], 0x0ABC);
  EXPECT_EQ(state.flash[0xFFB], 0xBB);
}

// Each comment of the user's comes back with its line: a comment line before
// the line it stood before, one after a line's text at the end of that line,
// however the keys were ordered and however often the file is read and
// written. A comment whose line is no longer written (a row now erased) goes
// with the next line that is.
TEST(SimState, KeepsEachCommentWhereItWas) {
  SimState state;
  std::string error;
  ASSERT_TRUE(
      SimParseState("# board 7 of the jig\n"
                    "lock = 1   # set by hand\n"
                    "# the old chip\n"
                    "chip = 89S51\n"
                    "flash:\n"
                    "# reset vector\n"
                    "0000: 02 00 30 FF FF FF FF FF FF FF FF FF FF FF FF FF # jump\n"
                    "# the table\n"
                    "0020: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
                    "# the tail\n",
                    &state, &error))
      << error;
  state.flash[0x20] = 0xFF;  // the table's row is erased: its comment moves on
  memset(state.flash + 0x20, 0xFF, 16);
  state.flash[0x105] = 0x42;
  const std::string text = SimFormatState(state);
  const std::string expected =
      "# simulated target of kestrel\n"
      "# the old chip\n"
      "chip = 89S51\n"
      "cable = nudap\n"
      "crystal_khz = 12000\n"
      "# board 7 of the jig\n"
      "lock = 1  # set by hand\n"
      "power = board\n"
      "port_ns = 1000\n"
      "flash:\n"
      "# reset vector\n"
      "0000: 02 00 30 FF FF FF FF FF FF FF FF FF FF FF FF FF  # jump\n"
      "# the table\n"
      "0100: FF FF FF FF FF 42 FF FF FF FF FF FF FF FF FF FF\n"
      "# the tail\n";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_EQ(text.rfind("end = ", std::string::npos), expected.size()) << text;
  SimState again;
  ASSERT_TRUE(SimParseState(text, &again, &error)) << error;
  EXPECT_EQ(SimFormatState(again), text);
}

// The later chips' files carry their fuses and, after the flash rows, a
// section for each further memory; the check covers them, so an 89S5x's
// check stays what it was.
TEST(SimState, LaterChipsWriteTheirFusesAndMemories) {
  struct Case {
    const char* chip;
    const char* tail;  // from the lock line on
  };
  const Case cases[] = {
      {"89S8253",
       "lock = 0\nfuses = 1010\npower = board\nport_ns = 1000\nflash:\neeprom:\nuser_row:\nend = "},
      {"89S2051",
       "lock = 0\nfuses = 1010\npower = board\nport_ns = 1000\nflash:\nuser_row:\nend = "},
  };
  for (const Case& c : cases) {
    SimState state;
    ASSERT_TRUE(SimParseChip(c.chip, &state.chip, &state.signature));
    const std::string text = SimFormatState(state);
    EXPECT_EQ(text.substr(text.find("lock = "), strlen(c.tail)), c.tail) << text;
  }
  SimState state;
  ASSERT_TRUE(SimParseChip("89S8253", &state.chip, &state.signature));
  const uint32_t erased = SimStateCheck(state);
  state.eeprom[0x7FF] = 0x00;
  EXPECT_NE(SimStateCheck(state), erased);
  state.eeprom[0x7FF] = 0xFF;
  state.fuses = 0x0B;
  EXPECT_NE(SimStateCheck(state), erased);
}

TEST(SimState, RoundTripOfAn89S8253) {
  SimState state;
  std::string error;
  ASSERT_TRUE(
      SimParseState("chip = 89s8253\n"
                    "fuses = 1110  # user row locked\n"
                    "spi_mode = 0\n"
                    "lock_covers = code\n"
                    "lock = 2\n"
                    "flash:\n"
                    "2FF0: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
                    "eeprom:\n"
                    "# calibration\n"
                    "07F0: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
                    "user_row:\n"
                    "0030: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  # serial\n",
                    &state, &error))
      << error;
  EXPECT_EQ(state.fuses, 0x0E);
  EXPECT_EQ(state.spi_mode, 0);
  EXPECT_FALSE(state.lock_covers_all);
  EXPECT_EQ(state.flash[0x2FFF], 0x0F);
  EXPECT_EQ(state.eeprom[0x7F0], 0x10);
  EXPECT_EQ(state.user_row[0x3F], 0x2F);
  const std::string text = SimFormatState(state);
  EXPECT_NE(text.find("fuses = 1110  # user row locked\n"), std::string::npos) << text;
  EXPECT_NE(text.find("spi_mode = 0\nlock_covers = code\n"), std::string::npos) << text;
  EXPECT_NE(text.find("eeprom:\n# calibration\n07F0: 10 11"), std::string::npos) << text;
  EXPECT_NE(text.find("2E 2F  # serial\nend = "), std::string::npos) << text;
  SimState back;
  ASSERT_TRUE(SimParseState(text, &back, &error)) << error;
  EXPECT_EQ(SimFormatState(back), text);
  EXPECT_EQ(memcmp(back.eeprom, state.eeprom, sizeof state.eeprom), 0);
  EXPECT_EQ(memcmp(back.user_row, state.user_row, sizeof state.user_row), 0);

  // A comment of an EEPROM row that is erased goes with the next line after
  // it in its own section, not with a flash row of the same address.
  back.eeprom[0x7F0] = 0xFF;
  memset(back.eeprom + 0x7F0, 0xFF, 16);
  EXPECT_NE(SimFormatState(back).find("eeprom:\n# calibration\nuser_row:\n"), std::string::npos)
      << SimFormatState(back);
}

// The chip's memories, fuses and lock bits go into the target and come back.
TEST(SimState, TheTargetTakesAndGivesBackEveryMemory) {
  SimState state;
  ASSERT_TRUE(SimParseChip("89S8253", &state.chip, &state.signature));
  state.flash[0x2FFF] = 0x11;
  state.eeprom[0x7FF] = 0x22;
  state.user_row[0x3F] = 0x33;
  state.fuses = 0x0C;
  state.lock = 1;
  SimTarget target(state);
  SimState back;
  ASSERT_TRUE(SimParseChip("89S8253", &back.chip, &back.signature));
  target.StoreState(&back);
  EXPECT_EQ(SimFormatState(back), SimFormatState(state));
}

TEST(SimState, MalformedLinesNameTheLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"chip = 89S53\n", "line 1: unknown chip '89S53'"},
      // What is quoted from the file is cut after 80 characters.
      {"chip = " + std::string(200, 'x') + "\n",
       "line 1: unknown chip '" + std::string(80, 'x') + "...'"},
      {"chip = 0x12345\n", "line 1: unknown chip '0x12345'"},
      {"\ncable = parallel\n", "line 2: unknown cable 'parallel'"},
      {"crystal_khz = 40001\n", "line 1: crystal_khz must be 0 to 40000"},
      {"crystal_khz = 12 MHz\n", "line 1: crystal_khz must be 0 to 40000"},
      {"lock = 4\n", "line 1: lock must be 0 to 3"},
      {"power = usb\n", "line 1: power must be board or lpt"},
      {"port_ns = 49\n", "line 1: port_ns must be 50 to 100000"},
      {"busy_read = Toggle\n", "line 1: busy_read must be complement, toggle or stale"},
      {"fault = melted\n", "line 1: unknown fault 'melted'"},
      {"fault = bad-cell 2000\n", "line 1: unknown fault 'bad-cell 2000'"},
      {"fuses = 101\n", "line 1: fuses must be four binary digits, Fuse4 to Fuse1"},
      {"fuses = 1012\n", "line 1: fuses must be four binary digits, Fuse4 to Fuse1"},
      {"spi_mode = 2\n", "line 1: spi_mode must be 0 or 1"},
      {"lock_covers = eeprom\n", "line 1: lock_covers must be all or code"},
      {"flash:\neeprom:\n", "line 2: section 'eeprom:' on a chip without that memory"},
      {"chip = 89S2051\nflash:\neeprom:\n",
       "line 3: section 'eeprom:' on a chip without that memory"},
      {"chip = 89S8253\nflash:\nflash:\n", "line 3: section 'flash:' given twice"},
      {"chip = 89S8253\neeprom:\n0800: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 3: eeprom row lies beyond the chip's memory"},
      {"chip = 89S2051\nuser_row:\n0020: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 3: user_row row lies beyond the chip's memory"},
      {"chip = 89S8253\nfuses = 1010\nflash:\neeprom:\nuser_row:\nend = 00000000\n",
       "line 7: the lock, the fuses and the memory rows do not match the check of the closing "
       "line: the file is torn, or they were changed by hand; to take it as it is, change that "
       "line to 'end'"},
      {"colour = red\n", "line 1: unknown key 'colour'"},
      {"Chip = 89S52\n", "line 1: unknown key 'Chip'"},
      {"lock = 1\nlock = 2\n", "line 2: key 'lock' given twice"},
      {"chip 89S52\n", "line 1: expected 'key = value' or 'flash:'"},
      {"flash:\nlock = 1\n", "line 2: flash row must begin with a 4-digit hex address and ':'"},
      {"flash:\n0008: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 2: flash row address must be a multiple of 16"},
      {"flash:\n0000: 00 00\n", "line 2: flash row must hold 16 bytes of two hex digits"},
      {"flash:\n0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0G\n",
       "line 2: flash row must hold 16 bytes of two hex digits"},
      {"flash:\n0010: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 3: flash rows must be in ascending order"},
      {"chip = 89S51\nflash:\n1000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
       "line 3: flash row lies beyond the chip's memory"},
      // A NUL anywhere, a comment included, refuses the file.
      {std::string("chip = 89S52\n# board rev B\0 and more\nlock = 1\n", 43),
       "line 2: holds a NUL byte"},
      {std::string("chip = 89S52\0\n", 14), "line 1: holds a NUL byte"},
      {"lock = 1\nend = 123\n",
       "line 2: the closing line must be 'end' or 'end = ' and 8 hex digits"},
      {"lock = 1\nend\nlock = 2\n", "line 3: nothing may follow the closing 'end' line"},
      {"end\n# a note\n", "line 2: nothing may follow the closing 'end' line"},
      {"end = 00000000\nend\n", "line 2: nothing may follow the closing 'end' line"},
      // A file that begins as a written one must close as one.
      {"# simulated target of kestrel\nchip = 89S52\nlock = 1\n",
       "line 4: the file ends without its closing 'end' line: it was cut short, or written by "
       "an earlier kestrel; to take it as it is, add a line 'end' at its end"},
      // A write in place puts its mark first until the whole text is there.
      {"! simulated target of kestrel\nchip = 89S52\nend\n",
       "line 1: the file is torn: a run stopped while it wrote the file; to take it as it is, "
       "change the '!' that begins it to '#'"},
      {"!",
       "line 1: the file is torn: a run stopped while it wrote the file; to take it as it "
       "is, change the '!' that begins it to '#'"},
      {"# simulated target of kestrel\nlock = 1\nend = 4965E1E8\n",
       "line 4: the lock and the flash rows do not match the check of the closing line: the "
       "file is torn, or they were changed by hand; to take it as it is, change that line to "
       "'end'"},
  };
  for (const auto& c : cases) {
    SimState state;
    std::string error;
    EXPECT_FALSE(SimParseState(c.text, &state, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A closing line that matches, a bare "end", and a hand edit of what the
// check does not cover (the cable, the crystal, a comment) are taken.
TEST(SimState, AClosedFileIsTakenAndKeysBesideTheCheckMayBeEdited) {
  SimState written;
  written.lock = 2;
  written.flash[0x10] = 0x12;
  std::string text = SimFormatState(written);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"cable = nudap", "cable = byteblaster  # moved to the other jig"},
           {"crystal_khz = 12000", "crystal_khz = 0"},
           {"lock = 2", "lock = 3"},
       }) {
    SCOPED_TRACE(to);
    std::string edited = text;
    if (!from.empty()) edited.replace(edited.find(from), from.size(), to);
    SimState state;
    std::string error;
    const bool taken = SimParseState(edited, &state, &error);
    if (to == "lock = 3") {
      EXPECT_FALSE(taken) << "an edit of the lock needs a bare 'end'";
      edited.replace(edited.find("end = "), 14, "end");
      state = SimState();
      EXPECT_TRUE(SimParseState(edited, &state, &error)) << error;
      EXPECT_EQ(state.lock, 3);
    } else {
      EXPECT_TRUE(taken) << error;
      EXPECT_EQ(state.flash[0x10], 0x12);
    }
  }
}

// A write in place that stops anywhere leaves the head of the new text alone,
// or over the tail of the old one. Read back, either is refused or gives the
// old or the new chip: never a chip that is neither.
TEST(SimState, ATornTextIsNeverTakenForAChip) {
  SimState old_state, new_state;
  old_state.comments.push_back({"lock", "# the jig's chip", false});
  new_state.comments = old_state.comments;
  for (unsigned a = 0; a < 0x400; ++a) old_state.flash[a] = static_cast<uint8_t>(a * 7);
  for (unsigned a = 0; a < 0x200; ++a) new_state.flash[a] = static_cast<uint8_t>(a * 3);
  new_state.lock = 3;
  for (const bool shrinking : {true, false}) {
    const std::string old_text = SimFormatState(shrinking ? old_state : new_state);
    const std::string new_text = SimFormatState(shrinking ? new_state : old_state);
    for (size_t cut = 0; cut < new_text.size(); ++cut) {
      std::vector<std::string> torn = {new_text.substr(0, cut)};
      if (cut < old_text.size()) torn.push_back(new_text.substr(0, cut) + old_text.substr(cut));
      for (const std::string& text : torn) {
        SimState state;
        std::string error;
        if (text.empty() || !SimParseState(text, &state, &error)) continue;
        const std::string read = SimFormatState(state);
        EXPECT_TRUE(read == old_text || read == new_text) << "cut at " << cut << ":\n" << text;
      }
    }
  }
}

// Whatever a state holds is written whole: the writer never stops at a NUL.
TEST_F(SimStateFile, TheWholeTextIsWritten) {
  const int fd = Lock("board.sim");
  SimState state;
  state.comments.push_back({"chip", std::string("# rev B\0 tail", 14), false});
  std::string error;
  ASSERT_TRUE(SimSaveStateFile(Path("board.sim"), fd, state, &error)) << error;
  close(fd);
  EXPECT_EQ(ReadText(Path("board.sim")), SimFormatState(state));
}

// The file is read through the descriptor that holds its lock: a FIFO put in
// its place after the lock neither blocks the load nor is read instead.
TEST_F(SimStateFile, TheLoadReadsTheLockedFileNotTheName) {
  SimState written;
  written.flash[0x40] = 0x99;
  WriteText(Path("board.sim"), SimFormatState(written));
  const int fd = Lock("board.sim");
  ASSERT_EQ(remove(Path("board.sim").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("board.sim").c_str(), 0666), 0);
  SimState state;
  std::string error;
  EXPECT_TRUE(SimLoadStateFile(fd, &state, &error)) << error;
  close(fd);
  EXPECT_EQ(state.flash[0x40], 0x99);
}

TEST_F(SimStateFile, MissingFileKeepsTheDefaults) {
  const int fd = Lock("absent");
  SimState state;
  std::string error;
  ASSERT_TRUE(SimLoadStateFile(fd, &state, &error)) << error;
  close(fd);
  EXPECT_EQ(SimFormatState(state), SimFormatState(SimState()));
}

TEST_F(SimStateFile, SaveThenLoadGivesTheSameChip) {
  int fd = Lock("board.sim");
  SimState state;
  state.flash[0x123] = 0x45;
  state.lock = 1;
  std::string error;
  ASSERT_TRUE(SimSaveStateFile(Path("board.sim"), fd, state, &error)) << error;
  close(fd);
  fd = Lock("board.sim");
  SimState back;
  ASSERT_TRUE(SimLoadStateFile(fd, &back, &error)) << error;
  close(fd);
  EXPECT_EQ(back.flash[0x123], 0x45);
  EXPECT_EQ(back.lock, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left behind";
}

TEST_F(SimStateFile, AFailedWriteLeavesTheOldFileWhole) {
  const int fd = Lock("board.sim");
  SimState old_state;
  old_state.lock = 3;
  std::string error;
  ASSERT_TRUE(SimSaveStateFile(Path("board.sim"), fd, old_state, &error)) << error;
  close(fd);
  const std::string before = ReadText(Path("board.sim"));

  const int again = Lock("board.sim");
  SimState full;
  memset(full.flash, 0x00, sizeof full.flash);  // about 30 KB of rows
  // The disk fills up: writes beyond 1 KB fail.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved_ok = SimSaveStateFile(Path("board.sim"), again, full, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  close(again);

  EXPECT_FALSE(saved_ok);
  EXPECT_NE(error.find("can't write it"), std::string::npos) << error;
  EXPECT_EQ(ReadText(Path("board.sim")), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1)
      << "the temporary file is removed";
}

TEST(SimState, TargetStoresWhatTheChipHolds) {
  SimState state;
  state.flash[0x42] = 0x24;
  state.lock = 2;
  SimTarget target(state);
  SimState back;
  back.chip = state.chip;
  target.StoreState(&back);
  EXPECT_EQ(back.flash[0x42], 0x24);
  EXPECT_EQ(back.lock, 2);
}

}  // namespace
