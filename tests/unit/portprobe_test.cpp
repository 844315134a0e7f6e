// The probes that every backend shares: whether a port answers at the base
// before direct port I/O is used, and how fast the port writes.
#include "platform/portprobe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_port.h"

namespace {

using Log = std::vector<std::string>;

struct AnswerCase {
  const char* name;
  uint8_t status;
  int data_reads;   // what the data register reads; -1: what was written
  uint8_t control;  // the control register before the check
  bool answers;
  const char* reason;  // when it does not
  Log log;
};

TEST(PortAnswers, ThePortAtTheBase) {
  const AnswerCase cases[] = {
      {"a port",
       0x7F,
       -1,
       0x04,
       true,
       "",
       {"rS", "rC", "rD", "wD 55", "rD", "wD AA", "rD", "wD 3C", "rD"}},
      {"a port whose data lines float is made to drive them",
       0x7F,
       -1,
       0x24,
       true,
       "",
       {"rS", "rC", "wC 04", "rD", "wD 55", "rD", "wD AA", "rD", "wD 3C", "rD"}},
      {"nothing at the base: nothing is written",
       0xFF,
       0xFF,
       0x04,
       false,
       "the status register reads FF",
       {"rS"}},
      {"a data register that does not read back",
       0x78,
       0x00,
       0x04,
       false,
       "the data register does not read back what was written",
       {"rS", "rC", "rD", "wD 55", "rD", "wD 00"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPort port(0x378);
    port.status_value = c.status;
    port.data_reads = c.data_reads;
    port.control = c.control;
    port.data = 0x3C;
    const char* reason = "";
    EXPECT_EQ(PortAnswers(port, 0x378, &reason), c.answers);
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(port.LogText(), c.log);
    if (c.data_reads < 0) {
      EXPECT_EQ(port.data, 0x3C) << "the port holds the byte it held";
    }
  }
}

// A register that keeps only some bits (the data lines of another device)
// reads back one pattern but not the other.
TEST(PortAnswers, OnePatternIsNotEnough) {
  RecordingPort port(0x278);
  port.data_reads = 0x55;
  const char* reason = "";
  EXPECT_FALSE(PortAnswers(port, 0x278, &reason));
  EXPECT_EQ(port.LogText(), (Log{"rS", "rC", "rD", "wD 55", "rD", "wD AA", "rD", "wD 55"}));
}

TEST(MeasureWriteRate, CountsTheFastestRunOfWritesOfTheHeldByte) {
  struct Row {
    uint64_t ns_per_access;
    unsigned cycles_per_ms;
  };
  static const Row rows[] = {
      {1000, 1000}, {500, 2000}, {50, 20000}, {3000, 334}, {0, 0}, {1, 100000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.ns_per_access << " ns per access");
    RecordingPort port(0x278);
    port.ns_per_access = row.ns_per_access;
    port.data = 0x5A;
    EXPECT_EQ(MeasureWriteRate(port, 0x278), row.cycles_per_ms);
    EXPECT_EQ(port.LogText(), (Log{"rD", "wD 5A x1024"}));
  }
}

}  // namespace
