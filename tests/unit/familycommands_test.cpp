// The chip layer for the chips beside the 89S5x, against a transport that
// records the frames sent and answers as each test scripts: the page frames
// with their 3-byte headers, the lock modes, the fuse write and its
// read-back, and the refusal of a transport that cannot speak SPI mode 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/releases.h"
#include "chip/chipcommands.h"
#include "chip/fuses.h"
#include "tests/support/run_error.h"
#include "transport/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every byte sent in order; each Transfer is answered byte by byte by
// answer(the bytes sent so far in this frame). A transport that says nothing
// of SPI modes speaks mode 0 only.
class FakeTransport : public BitTransport {
 public:
  void On() override {}
  void Off() override {}
  void Send(const uint8_t* bytes, unsigned count) override {
    sent.insert(sent.end(), bytes, bytes + count);
  }
  void Transfer(uint8_t* bytes, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) {
      sent.push_back(bytes[i]);
      bytes[i] = answer(sent);
    }
  }
  void ResetPulse(uint32_t) override {}
  void Wait(uint32_t us) override { waited_us += us; }
  TransportPace Pace() const override { return {1000, 4, 768, 0}; }

  Bytes sent;
  uint64_t waited_us = 0;
  std::function<uint8_t(const Bytes&)> answer = [](const Bytes&) { return uint8_t{0xFF}; };
};

class ModeOneTransport : public FakeTransport {
 public:
  bool UseSpiMode(SpiMode) override { return true; }
};

Chip S8253(bool page_write = false) {
  ChipSettings settings;
  settings.chip_name = "89S8253";
  settings.page_write = page_write;
  Chip chip(settings);
  chip.dev_id = FindDevice("89S8253");
  SetupDeviceTimes(chip, {1000, 4, 768, 0});
  return chip;
}

TEST(FamilyCommands, ATransportWithoutSpiMode1RefusesTheS8253) {
  FakeTransport transport;
  Chip chip = S8253();
  Releases releases;
  EXPECT_RUN_ERROR(Connect(chip, transport, releases), 70,
                   testing::HasSubstr("The 89S8253 speaks SPI mode 1"));
  EXPECT_TRUE(transport.sent.empty()) << "nothing reached the chip";
}

// Each page frame: the command, the page's address high and low, then the
// page; the page is written in one cycle after its last byte.
TEST(FamilyCommands, PageFramesHaveThreeByteHeaders) {
  struct Case {
    Memory memory;
    int32_t address;
    Bytes header;
    unsigned page;
  } cases[] = {
      {Memory::code, 0x12C5, {0x50, 0x12, 0xC0}, 64},
      {Memory::data, 0x07E7, {0xD0, 0x07, 0xE0}, 32},
      {Memory::user_row, 0x0011, {0x52, 0x00, 0x00}, 64},
  };
  for (const Case& c : cases) {
    ModeOneTransport transport;
    Chip chip = S8253(true);
    PagedWrite(chip, transport, c.address, 0x5A, c.memory);
    EXPECT_TRUE(transport.sent.empty()) << MemoryTitle(c.memory) << ": the byte waits for its page";
    WritePage(chip, transport, chip.page_addr, c.memory);
    Bytes expected = c.header;
    for (unsigned i = 0; i < c.page; ++i) {
      expected.push_back(i == (c.address & (c.page - 1)) ? 0x5A : 0xFF);
    }
    EXPECT_EQ(transport.sent, expected) << MemoryTitle(c.memory);
    EXPECT_EQ(transport.waited_us, 4500u) << MemoryTitle(c.memory);
  }
}

// The EEPROM and the user row have byte commands of their own.
TEST(FamilyCommands, ByteCommandsOfEachMemory) {
  ModeOneTransport transport;
  EXPECT_EQ(ReadByte(transport, 0x07FF, Memory::data), 0xFF);
  WriteByte(transport, 0x0123, 0x42, Memory::data);
  ReadByte(transport, 0x3F, Memory::user_row);
  WriteByte(transport, 0x3F, 0x24, Memory::user_row);
  EXPECT_EQ(transport.sent, (Bytes{0xA0, 0x07, 0xFF, 0x00, 0xC0, 0x01, 0x23, 0x42, 0x22, 0x00, 0x3F,
                                   0x00, 0x42, 0x00, 0x3F, 0x24}));
}

// A lock level is one command whose 0 bits program LB1..LB3; the answer of
// the lock read has 0 for a programmed bit.
TEST(FamilyCommands, LockLevelsAreOneMaskEach) {
  for (int level = 1; level <= 3; ++level) {
    ModeOneTransport transport;
    Chip chip = S8253();
    uint8_t lock_bits = 0x07;  // none programmed
    transport.answer = [&](const Bytes& sent) -> uint8_t {
      const size_t n = sent.size();
      if (n % 4 != 0) return 0xFF;
      if (sent[n - 4] == 0xAC) lock_bits &= sent[n - 3] & 0x07;
      return sent[n - 4] == 0x24 ? lock_bits : 0xFF;
    };
    EXPECT_EQ(Lock(chip, transport, static_cast<char>('0' + level)), '0' + level);
    const uint8_t modes[4] = {0, 0xE6, 0xE4, 0xE0};
    EXPECT_EQ(transport.sent[5], modes[level]) << "the lock command after the first read";
    EXPECT_EQ(chip.lock_level, level);
  }
}

// The fuses are read, the listed bits changed, written and read back; a
// chip that keeps its old fuses ends the run as a failed chip operation.
TEST(FamilyCommands, FusesThatDoNotTakeTheirValueFailTheRun) {
  for (const bool takes : {true, false}) {
    ModeOneTransport transport;
    const Chip chip = S8253();
    uint8_t fuses = 0x0A;
    transport.answer = [&](const Bytes& sent) -> uint8_t {
      const size_t n = sent.size();
      if (n % 4 != 0) return 0xFF;
      if (sent[n - 4] == 0xAC && (sent[n - 3] & 0xF0) == 0x10 && takes) fuses = sent[n - 3] & 0x0F;
      return sent[n - 4] == 0x21 ? static_cast<uint8_t>(0xF0 | fuses) : 0xFF;
    };
    FuseChange change;
    std::string error;
    ASSERT_TRUE(ParseFuseList("X2=ON,USERROW=OFF", &change, &error)) << error;
    testing::internal::CaptureStdout();
    if (takes) {
      ProgramFuses(chip, transport, change);
      EXPECT_EQ(fuses, 0x0C);
    } else {
      EXPECT_RUN_ERROR(ProgramFuses(chip, transport, change), 10,
                       testing::StrEq("Fuses read back as isp=on, x2=off, userrow=on, "
                                      "clock=crystal, not as written: isp=on, x2=on, "
                                      "userrow=off, clock=crystal\n"));
    }
    testing::internal::GetCapturedStdout();
    // The write frame carries the new bits in its second byte.
    EXPECT_EQ(Bytes(transport.sent.begin() + 4, transport.sent.begin() + 8),
              (Bytes{0xAC, 0x1C, 0x00, 0x00}));
  }
}

// The bits of the fuses that a list names, and what they become (Fuse1 in
// bit 0; 0 is the programmed, enabled state).
TEST(FamilyCommands, FuseListsNameBitsAndValues) {
  struct Case {
    const char* list;
    uint8_t mask, value;
  } cases[] = {
      {"", 0x0, 0x0},         {"ISP=ON,X2=OFF,USERROW=ON,CLOCK=CRYSTAL", 0xF, 0xA},
      {"isp=off!", 0x1, 0x1}, {"CLOCK=EXTERNAL!", 0x8, 0x0},
      {"X2=ON!", 0x2, 0x0},   {"USERROW=OFF", 0x4, 0x4},
  };
  for (const Case& c : cases) {
    FuseChange change;
    std::string error;
    ASSERT_TRUE(ParseFuseList(c.list, &change, &error)) << c.list << ": " << error;
    EXPECT_EQ(change.mask, c.mask) << c.list;
    EXPECT_EQ(change.value, c.value) << c.list;
  }
  EXPECT_EQ(FuseText(0x5), "isp=off, x2=on, userrow=off, clock=external");
}

}  // namespace
