// The simulated target's state file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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
            "flash:\n");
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
  EXPECT_NE(text.find("\n0000: 02 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"), std::string::npos)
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
  ASSERT_TRUE(SimParseState("# board on the desk\n"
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

// The user's comment lines come back after the file's own first line, once,
// however often the file is read and written.
TEST(SimState, KeepsTheUsersCommentLines) {
  SimState state;
  std::string error;
  ASSERT_TRUE(SimParseState("# board 7 of the jig\nchip = 89S51\n  # spare socket\n", &state,
                            &error))
      << error;
  const std::string text = SimFormatState(state);
  EXPECT_EQ(text.rfind("# simulated target of kestrel\n# board 7 of the jig\n# spare socket\n"
                       "chip = 89S51\n",
                       0),
            0u)
      << text;
  SimState again;
  ASSERT_TRUE(SimParseState(text, &again, &error)) << error;
  EXPECT_EQ(SimFormatState(again), text);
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
  };
  for (const auto& c : cases) {
    SimState state;
    std::string error;
    EXPECT_FALSE(SimParseState(c.text, &state, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(SimStateFile, MissingFileKeepsTheDefaults) {
  SimState state;
  bool missing = false;
  std::string error;
  ASSERT_TRUE(SimLoadStateFile(Path("absent"), &state, &missing, &error)) << error;
  EXPECT_TRUE(missing);
  EXPECT_EQ(SimFormatState(state), SimFormatState(SimState()));
}

TEST_F(SimStateFile, SaveThenLoadGivesTheSameChip) {
  SimState state;
  state.flash[0x123] = 0x45;
  state.lock = 1;
  std::string error;
  ASSERT_TRUE(SimSaveStateFile(Path("board.sim"), state, &error)) << error;
  SimState back;
  bool missing = true;
  ASSERT_TRUE(SimLoadStateFile(Path("board.sim"), &back, &missing, &error)) << error;
  EXPECT_FALSE(missing);
  EXPECT_EQ(back.flash[0x123], 0x45);
  EXPECT_EQ(back.lock, 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left behind";
}

TEST_F(SimStateFile, AFailedWriteLeavesTheOldFileWhole) {
  SimState old_state;
  old_state.lock = 3;
  std::string error;
  ASSERT_TRUE(SimSaveStateFile(Path("board.sim"), old_state, &error)) << error;
  const std::string before = ReadText(Path("board.sim"));

  SimState full;
  memset(full.flash, 0x00, sizeof full.flash);  // about 30 KB of rows
  // The disk fills up: writes beyond 1 KB fail.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved_ok = SimSaveStateFile(Path("board.sim"), full, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);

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
