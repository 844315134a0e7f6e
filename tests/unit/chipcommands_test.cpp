// The chip commands and memory operations against a scripted port: what goes
// out on MOSI is decoded into bytes, and MISO answers what each test scripts.
// Covers what the simulated chip cannot produce (lock bits in no valid level,
// page mode) and the exact poll budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/releases.h"
#include "chip/bytebatch.h"
#include "chip/chipcommands.h"
#include "chip/memoryops.h"
#include "image/image.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "tests/support/child_process.h"
#include "tests/support/lpt_seam.h"
#include "tests/support/run_error.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"

using Seam = LptTransportSeam;

namespace {

using Bytes = std::vector<uint8_t>;

bool Level(uint8_t value, const SignalPin& pin) {
  return ((value & pin.mask) != 0) != pin.inverted;
}

// The port: decodes MOSI on each rising SCK edge into bytes, and answers each
// status read with the next bit of the scripted answer bytes. The pins are
// those of the cable opened on it.
class ScriptedPort : public Port {
 public:
  uint8_t Read(unsigned address) override {
    ++accesses;
    switch (address - base) {
      case LPT_DATA:
        return data;
      case LPT_CONTROL:
        return control;
      default: {
        if (answer_bits == 0) {
          answering = answer();
          answer_bits = 8;
        }
        const bool bit = (answering >> --answer_bits) & 1;
        return bit != wiring->miso.inverted ? static_cast<uint8_t>(wiring->miso.mask) : 0;
      }
    }
  }

  void Write(unsigned address, uint8_t value) override {
    if (address - base == LPT_DATA) {
      DataWrite(value);
    } else {
      ++accesses;
      control = value;
    }
  }

  void WriteBuffer(unsigned address, const uint8_t* buffer, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) Write(address, buffer[i]);
  }

  uint64_t ClockNs() override { return accesses * 1000; }  // 1 µs per access

  unsigned base = 0x278;
  const LptWiring* wiring = nullptr;
  uint8_t data = 0;
  uint8_t control = 0;
  uint64_t accesses = 0;
  Bytes sent;
  unsigned shift = 0;
  int bits = 0;
  std::function<uint8_t()> answer = [] { return 0xFF; };  // nothing drives MISO
  uint8_t answering = 0;
  int answer_bits = 0;

 private:
  void DataWrite(uint8_t value) {
    ++accesses;
    if (!Level(data, wiring->sck) && Level(value, wiring->sck)) {
      shift = (shift << 1) | (Level(value, wiring->mosi) ? 1 : 0);
      if (++bits == 8) {
        sent.push_back(static_cast<uint8_t>(shift));
        bits = 0;
        shift = 0;
      }
    }
    data = value;
  }
};

// Answers from a list, then 0xFF.
std::function<uint8_t()> Answers(Bytes bytes) {
  auto at = std::make_shared<size_t>(0);
  return [bytes, at] { return *at < bytes.size() ? bytes[(*at)++] : uint8_t{0xFF}; };
}

// A location whose bit 7 differs between any two reads: a write in progress.
std::function<uint8_t()> Toggling() {
  auto next = std::make_shared<uint8_t>(0x00);
  return [next] { return *next ^= 0x80; };
}

class ChipCommands : public testing::Test {
 protected:
  ChipCommands() { port.wiring = &Seam::Wiring(*lpt_); }
  void SetUp() override {
    port.sent.clear();
    port.answer = [] { return 0xFF; };
    port.answer_bits = 0;
    chip_.dev_id = 2;
    SetupDeviceTimes(chip_, transport_.Pace());
  }
  static ChipSettings Requested89S52() {
    ChipSettings settings;
    settings.chip_name = "89S52";
    return settings;
  }
  // The read commands (0x20 AH AL 00) among the bytes sent.
  int ReadCommands(uint16_t address) const {
    int n = 0;
    const Bytes frame = {0x20, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                         0x00};
    for (size_t i = 0; i + 4 <= port.sent.size(); i += 4) {
      if (Bytes(port.sent.begin() + i, port.sent.begin() + i + 4) == frame) ++n;
    }
    return n;
  }

  ScriptedPort port;
  // The default cable's pins and timing.
  std::unique_ptr<LptTransport> lpt_ = OpenLptTransport(port, port.base, 0, LptSettings{}, nullptr);
  Transport& transport_ = *lpt_;
  Chip chip_{Requested89S52()};
};

TEST_F(ChipCommands, LockBitsDecodeToLevels) {
  struct Case {
    uint8_t answer;  // fourth byte of the read-lock answer
    int level;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {0x00, 0, "Not locked\n"},
      {0xE3, 0, "Not locked\n"},  // only bits 4..2 count
      {0x04, 1, "Locked to level 1 - MOVC restricted, programming disabled\n"},
      {0x0C, 2, "Locked to level 2 - MOVC restricted, programming and reading disabled\n"},
      {0x1C, 3,
       "Locked to level 3 - MOVC restricted, programming, reading\n\tand external execution "
       "disabled\n"},
      {0x08, 255, "Lock state unknown\n"},
      {0x10, 255, "Lock state unknown\n"},
      {0x14, 255, "Lock state unknown\n"},
      {0x18, 255, "Lock state unknown\n"},
  };
  for (const Case& c : cases) {
    port.sent.clear();
    port.answer = Answers({0xFF, 0xFF, 0xFF, c.answer});
    ReadLock(chip_, transport_);
    EXPECT_EQ(port.sent, (Bytes{0x24, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chip_.lock_level, c.level) << "answer " << int(c.answer);
    testing::internal::CaptureStdout();
    ShowLockState(chip_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << "answer " << int(c.answer);
  }
}

TEST_F(ChipCommands, LockProgramsEachBitInTurnAndReportsTheLevelReached) {
  struct Case {
    const char* name;
    char target;
    Bytes lock_answers;   // fourth bytes of the successive read-lock answers
    Bytes lock_commands;  // second bytes of the lock frames sent
    char result;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"0 to 3", '3', {0x00, 0x04, 0x0C, 0x1C}, {0xE1, 0xE2, 0xE3}, '3', ""},
      {"1 to 2", '2', {0x04, 0x0C}, {0xE2}, '2', ""},
      {"already at 3", '2', {0x1C}, {}, '3', "chip already locked to level 3\n"},
      {"bit 2 does not take", '3', {0x00, 0x04, 0x04}, {0xE1, 0xE2}, '1', "cant set lock bit 2\n"},
      // Lock bits read back in no valid combination: the level is unknown.
      {"reads back no level", '1', {0x00, 0x08}, {0xE1}, '?', "cant set lock bit 1\n"},
      {"unknown from the start", '3', {0x10}, {}, '?', "chip already locked to level 255\n"},
  };
  for (const Case& c : cases) {
    port.sent.clear();
    Bytes answers;
    for (size_t i = 0; i < c.lock_answers.size(); ++i) {
      if (i > 0) answers.insert(answers.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // the lock frame
      answers.insert(answers.end(), {0xFF, 0xFF, 0xFF, c.lock_answers[i]});
    }
    port.answer = Answers(answers);
    testing::internal::CaptureStdout();
    const char result = Lock(chip_, transport_, c.target);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    Bytes commands;
    for (size_t i = 0; i + 4 <= port.sent.size(); i += 4) {
      if (port.sent[i] == 0xAC) commands.push_back(port.sent[i + 1]);
    }
    EXPECT_EQ(commands, c.lock_commands) << c.name;
  }
}

TEST_F(ChipCommands, ReadyPollGivesUpAfterItsBudget) {
  // Budget N = time_us x 1000 / (608 x 128) at the defaults; N allows N - 1
  // checks of two reads each. The byte written is 0x5A.
  const auto constant = [](uint8_t value) { return [value] { return value; }; };
  struct Case {
    const char* name;
    int32_t time_us;
    std::function<uint8_t()> answer;
    bool ready;
    int reads;
  };
  const std::vector<Case> cases = {
      {"settled at once", 390, constant(0x5A), true, 2},
      {"budget 5, bit 7 toggles", 390, Toggling(), false, 8},
      {"budget 5, data polling", 390, constant(0xDA), false, 8},
      {"budget 1: no check at all", 100, Toggling(), false, 0},
      // A budget of 0 comes from ten write times: 10 x 1000 us gives 128.
      {"no poll time", 0, Toggling(), false, 254},
      {"no poll time, settled", 0, constant(0x5A), true, 2},
      // Only two reads of the byte written end the poll: a cell that keeps
      // another value, or whose bit 7 still toggles around the byte, does not.
      {"another value that stays", 390, constant(0x4A), false, 8},
      {"the byte on every second read", 390,
       Answers({0xDA, 0x5A, 0xDA, 0x5A, 0xDA, 0x5A, 0xDA, 0x5A}), false, 8},
      {"the old byte, then the byte", 390, Answers({0xFF, 0xFF, 0x5A, 0x5A}), true, 4},
  };
  for (const Case& c : cases) {
    port.sent.clear();
    port.answer = c.answer;
    EXPECT_EQ(PollReady(chip_, transport_, 0x0123, 0x5A, c.time_us), c.ready) << c.name;
    EXPECT_EQ(ReadCommands(0x0123), c.reads) << c.name;
    EXPECT_EQ(port.sent.size(), 4u * c.reads) << c.name;
  }
}

TEST_F(ChipCommands, PolledWriteSkipsErasedBytesOnlyAfterAnErase) {
  port.answer = Answers({0xFF, 0x00});
  chip_.bytes_written = 0;
  PolledWrite(chip_, transport_, Memory::code, 0x0042, 0xFF);
  EXPECT_EQ(Bytes(port.sent.begin(), port.sent.begin() + 4), (Bytes{0x40, 0x00, 0x42, 0xFF}));
  EXPECT_EQ(ReadCommands(0x0042), 1) << "after the write cycle one read of the byte ends it";
  EXPECT_EQ(chip_.bytes_written, 1);
  port.sent.clear();
  chip_.erased = true;
  PolledWrite(chip_, transport_, Memory::code, 0x0042, 0xFF);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(chip_.bytes_written, 1);
  PolledWrite(chip_, transport_, Memory::code, 0x1234, 0x00);
  EXPECT_EQ(Bytes(port.sent.begin(), port.sent.begin() + 4), (Bytes{0x40, 0x12, 0x34, 0x00}));
  EXPECT_EQ(chip_.bytes_written, 2);
}

// The parallel port answers at once: each byte's check, and the poll of one
// still busy, come before the next byte is sent.
TEST_F(ChipCommands, AnLptWriteChecksEachByteBeforeTheNext) {
  const Bytes bytes = {0x11, 0x22, 0x33};
  // The first check finds the write busy; two equal reads of the byte end it.
  port.answer = Answers({0x91, 0x11, 0x11, 0x22, 0x33});
  Image image;
  AddPortion(&image, 0x0040, bytes.data(), bytes.size());
  testing::internal::CaptureStdout();
  Program(chip_, transport_, Memory::code, image);
  testing::internal::GetCapturedStdout();
  const Bytes write0 = {0x40, 0x00, 0x40, 0x11}, read0 = {0x20, 0x00, 0x40, 0x00};
  Bytes expected = write0;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), read0.begin(), read0.end());
  expected.insert(expected.end(), {0x40, 0x00, 0x41, 0x22, 0x20, 0x00, 0x41, 0x00});
  expected.insert(expected.end(), {0x40, 0x00, 0x42, 0x33, 0x20, 0x00, 0x42, 0x00});
  EXPECT_EQ(port.sent, expected);
  EXPECT_EQ(chip_.bytes_written, 3);
}

TEST_F(ChipCommands, PageModeSendsEachPageWhenTheNextOneStartsAndTheLastAtTheEnd) {
  chip_.times.page_mode = true;
  chip_.times.page_mask = 0xFF;
  Image image;
  Bytes low(0x11);
  for (size_t i = 0; i < low.size(); ++i) low[i] = static_cast<uint8_t>(i + 1);
  AddPortion(&image, 0x0000, low.data(), low.size());
  const uint8_t high = 0x00;
  AddPortion(&image, 0x0100, &high, 1);
  // Each page read back: the bytes given, and 0x00 where the cells kept an
  // old program's bytes under the 0xFF sent for them.
  Bytes answers = low;
  answers.resize(512, 0x00);
  port.answer = Answers(answers);
  testing::internal::CaptureStdout();
  Program(chip_, transport_, Memory::code, image);
  testing::internal::GetCapturedStdout();
  Bytes expected = {0x50, 0x00};
  for (int i = 0; i < 256; ++i) expected.push_back(i < 0x11 ? low[i] : 0xFF);
  expected.insert(expected.end(), {0x30, 0x00});
  expected.insert(expected.end(), 256, 0x00);
  expected.insert(expected.end(), {0x50, 0x01, 0x00});
  expected.insert(expected.end(), 255, 0xFF);
  expected.insert(expected.end(), {0x30, 0x01});
  expected.insert(expected.end(), 256, 0x00);
  EXPECT_EQ(port.sent, expected);
  EXPECT_EQ(chip_.bytes_written, 0x12) << "every byte given to the page write counts";
}

TEST_F(ChipCommands, InPageModeOnlyTheCodeMemoryGoesThroughThePageBuffer) {
  chip_.times.page_mode = true;
  chip_.times.page_mask = 0xFF;
  port.answer = [] { return uint8_t{0x5A}; };
  Progress progress("write", "", 512, 3, nullptr);
  ByteBatch(chip_, transport_, Memory::code, progress).Store(0x0110, 0x5A, false);
  EXPECT_TRUE(port.sent.empty()) << "a code byte waits for its page";
  EXPECT_EQ(chip_.page_addr, 0x0110);
  ByteBatch(chip_, transport_, Memory::data, progress).Store(0x0010, 0x5A, false);
  ASSERT_GE(port.sent.size(), 4u);
  EXPECT_EQ(Bytes(port.sent.begin(), port.sent.begin() + 4), (Bytes{0x40, 0x00, 0x10, 0x5A}));
  EXPECT_EQ(chip_.page_addr, 0x0110) << "the data byte left the page alone";
  chip_.times.page_mode = false;
  port.sent.clear();
  ByteBatch(chip_, transport_, Memory::code, progress).Store(0x0120, 0x5A, false);
  ASSERT_GE(port.sent.size(), 4u);
  EXPECT_EQ(Bytes(port.sent.begin(), port.sent.begin() + 4), (Bytes{0x40, 0x01, 0x20, 0x5A}));
}

// A page of 16 bytes at 0x0300 is written, then read back: only the bytes
// given are compared, a byte still being written is polled, and one that
// does not come to read back as written ends the run with its address.
TEST_F(ChipCommands, AWrittenPageIsReadBackAndChecked) {
  Bytes page(16);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0x40 + i);
  // The page read's answers: the bytes given, then an old program's 0x00.
  Bytes read_back = page;
  read_back.resize(256, 0x00);
  Bytes busy = read_back;
  busy[15] ^= 0x80;
  busy.insert(busy.end(), {page[15], page[15]});
  Bytes dropped = read_back;
  dropped[5] = dropped[9] = 0xFF;
  struct Case {
    const char* name;
    bool byte_reads;
    Bytes answers;
    std::string error;  // "" for none
    int page_reads;
    int polls;  // read commands of 0x030F
  };
  const Case cases[] = {
      {"every byte reads back", false, read_back, "", 1, 0},
      {"with --byte-reads", true, read_back, "", 0, 1},
      {"the last byte still busy", false, busy, "", 1, 2},
      {"two bytes that did not take", false, dropped,
       "Poll: can't write byte to CODE memory at 0x305\n", 1, 0},
  };
  for (const Case& c : cases) {
    ChipSettings settings = Requested89S52();
    settings.byte_reads = c.byte_reads;
    Chip chip(settings);
    chip.dev_id = 2;
    SetupDeviceTimes(chip, transport_.Pace());
    chip.times.page_mode = true;
    chip.times.page_mask = 0xFF;
    for (size_t i = 0; i < page.size(); ++i) {
      EXPECT_FALSE(PagedWrite(chip, transport_, int32_t(0x300 + i), page[i])) << c.name;
    }
    port.sent.clear();
    port.answer = Answers(c.answers);
    if (c.error.empty()) {
      EXPECT_TRUE(FlushPage(chip, transport_)) << c.name;
      EXPECT_EQ(chip.bytes_written, 16) << c.name;
    } else {
      EXPECT_RUN_ERROR(FlushPage(chip, transport_), EXIT_CHIP, testing::Eq(c.error));
    }
    // The page frame of 258 bytes comes first: the commands after it are
    // found wherever they begin.
    const auto count = [&](const Bytes& frame) {
      int n = 0;
      for (auto at = port.sent.begin();
           (at = std::search(at, port.sent.end(), frame.begin(), frame.end())) != port.sent.end();
           ++at) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(count({0x30, 0x03}), c.page_reads) << c.name;
    EXPECT_EQ(count({0x20, 0x03, 0x0F, 0x00}), c.polls) << c.name;
  }
}

TEST_F(ChipCommands, APageByteComesAWholeWriteCycleAfterTheOneBefore) {
  // At 1 us per access the bytes of a page cannot come faster than one per
  // write cycle (64 clocks at 800 kHz + 400 us).
  ASSERT_EQ(chip_.times.write_cycle_us, 480);
  const uint64_t start = port.accesses;
  WritePage(chip_, transport_, 0x0300);
  EXPECT_GE(port.accesses - start, 255u * 480);
  EXPECT_EQ(port.sent.size(), 258u);
}

TEST_F(ChipCommands, ReadWithTheEraseCounterLeavesOutItsBytes) {
  ChipSettings settings = Requested89S52();
  settings.erase_counter_on = true;
  settings.byte_reads = true;
  const Chip chip(settings);
  Image image;
  testing::internal::CaptureStdout();
  Read(chip, transport_, Memory::code, &image);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading CODE memory\n............... done\n");
  EXPECT_EQ(image.size(), 16u);
  EXPECT_EQ(image.back().start, 15u * 512);
  EXPECT_EQ(image.back().bytes.size(), 510u);
  EXPECT_EQ(ReadCommands(8189), 1);
  EXPECT_EQ(ReadCommands(8190), 0);
}

TEST_F(ChipCommands, CodeMemoryIsReadAPageAtATime) {
  // Each page read answers its page number in every byte.
  auto reads = std::make_shared<int>(0);
  port.answer = [reads] { return static_cast<uint8_t>((*reads)++ / 256); };
  Image image;
  testing::internal::CaptureStdout();
  Read(chip_, transport_, Memory::code, &image);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading CODE memory\n................ done\n");
  Bytes expected;
  for (int page = 0; page < 32; ++page) {
    expected.insert(expected.end(), {0x30, static_cast<uint8_t>(page)});
    expected.insert(expected.end(), 256, 0x00);
  }
  EXPECT_EQ(port.sent, expected);
  ASSERT_EQ(image.size(), 16u);
  EXPECT_EQ(image.back().bytes[0], 30);
  EXPECT_EQ(image.back().bytes[511], 31);
}

TEST_F(ChipCommands, ADataMemoryOfSizeZeroIsReadAndBlankCheckedAsNothing) {
  Image image;
  testing::internal::CaptureStdout();
  Read(chip_, transport_, Memory::data, &image);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading DATA memory\n done\n");
  EXPECT_TRUE(image.empty());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(BlankCheck(chip_, transport_, {.data = true}).Any());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(port.sent.empty()) << "the chip was read";
}

// Stands for the releases older than the adapter's (the port's close, the
// writing of the simulated chip's state): a second interrupt arrives while it
// runs, and it must still finish.
void ReleaseMetBySecondInterrupt() {
  raise(SIGINT);
  puts("state kept");
}

TEST_F(ChipCommands, ASecondInterruptDoesNotCutTheReleaseShort) {
  // Some chip answers, so that the run goes on past the connection.
  port.answer = [] { return uint8_t{0x1E}; };
  const Outcome outcome = InChild([this] {
    Releases releases;
    releases.Add(ReleaseMetBySecondInterrupt);
    try {
      Connect(chip_, transport_, releases);
      raise(SIGINT);
      StopIfInterrupted();
    } catch (const RunError& error) {
      PrintRunError(error);
      exit(releases.Run(error.code));
    }
  });
  EXPECT_EQ(outcome.status, 130);
  const std::string tail = "\nInterrupted\nReset pin released\nstate kept\n";
  ASSERT_GE(outcome.out.size(), tail.size()) << outcome.out;
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail) << outcome.out;
}

}  // namespace
