// The batch of byte writes on a transport whose answers come later: the
// writes of a batch go out with their read-backs, and the checks follow the
// transport's Sync, with the poll of a byte that did not read back as written
// before the next batch starts.
#include "chip/bytebatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chip/chipcommands.h"

namespace {

// A chip behind a transport that answers reads at Sync. Logs "W" and the
// address for a write, "L" for a read answered later, "Y" for a Sync and "R"
// for a read answered at once.
class LaterTransport : public Transport {
 public:
  void On() override {}
  void Off() override {}
  void ResetPulse(uint32_t) override {}
  void Wait(uint32_t) override {}
  TransportPace Pace() const override { return {1000, 1, 40, 0}; }
  unsigned BatchSize() const override { return 3; }

  void Send(const uint8_t* bytes, unsigned count) override {
    if (count == 4 && bytes[0] == 0x40) {
      const int address = bytes[1] << 8 | bytes[2];
      memory[address] = bytes[3];
      Log("W", address);
    } else if (count == 3 && bytes[0] == 0x20) {
      read_address = bytes[1] << 8 | bytes[2];
    }
  }
  void Transfer(uint8_t* bytes, unsigned count) override {
    ASSERT_EQ(count, 1u);
    Log("R", read_address);
    *bytes = Answer(read_address);
  }
  void TransferLater(uint8_t* bytes, unsigned count) override {
    ASSERT_EQ(count, 1u);
    Log("L", read_address);
    later.push_back({bytes, read_address});
  }
  void Sync() override {
    log += "Y ";
    for (const Later& l : later) *l.byte = Answer(l.address);
    later.clear();
  }

  // The first read of each address listed answers this instead.
  std::map<int, uint8_t> first_answer;
  std::map<int, uint8_t> memory;
  std::string log;

 private:
  struct Later {
    uint8_t* byte;
    int address;
  };
  void Log(const char* what, int address) { log += what + std::to_string(address) + " "; }
  uint8_t Answer(int address) {
    const auto first = first_answer.find(address);
    if (first == first_answer.end()) return memory[address];
    const uint8_t answer = first->second;
    first_answer.erase(first);
    return answer;
  }

  int read_address = -1;
  std::vector<Later> later;
};

struct Written {
  std::string log;
  std::string out;
  int32_t bytes_written;
};

Written WriteFive(LaterTransport& transport) {
  ChipSettings settings;
  settings.chip_name = "89S52";
  Chip chip(settings);
  chip.dev_id = 2;
  SetupDeviceTimes(chip, transport.Pace());
  testing::internal::CaptureStdout();
  {
    Progress progress("write", "", 2, 5, 0);
    ByteBatch batch(chip, transport, Memory::code, progress);
    for (int address = 0; address < 5; ++address) {
      batch.Store(address, uint8_t(0x10 + address), true);
    }
    batch.Finish();
  }
  return {transport.log, testing::internal::GetCapturedStdout(), chip.bytes_written};
}

TEST(ByteBatch, ChecksEachBatchAfterItsWritesAndPollsAByteThatDidNotTake) {
  struct Case {
    const char* name;
    std::map<int, uint8_t> first_answer;
    std::string log;
  };
  const Case cases[] = {
      {"every byte reads back", {}, "W0 L0 W1 L1 W2 L2 Y W3 L3 W4 L4 Y "},
      // Answered with its old value, then twice with the byte: polled, done.
      {"byte 1 still busy", {{1, 0xFF}}, "W0 L0 W1 L1 W2 L2 Y R1 R1 W3 L3 W4 L4 Y "},
  };
  for (const Case& c : cases) {
    LaterTransport transport;
    transport.first_answer = c.first_answer;
    const Written written = WriteFive(transport);
    EXPECT_EQ(written.log, c.log) << c.name;
    EXPECT_EQ(written.out, "..") << c.name << ": a dot per two bytes checked";
    EXPECT_EQ(written.bytes_written, 5) << c.name;
  }
}

}  // namespace
