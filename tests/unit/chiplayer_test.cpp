// The chip layer against a fake transport that takes whole commands: what
// each operation asks of the transport, command by command, with and without
// the optional capabilities, and what it makes of the answers. Then the
// bit-level composition of those commands, piece by piece, that the
// bit-bang transports' pin patterns rest on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/releases.h"
#include "chip/bytebatch.h"
#include "chip/chipcommands.h"
#include "chip/memoryops.h"
#include "chip/progress.h"
#include "image/image.h"
#include "tests/support/run_error.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<std::string>;

std::string Hex(const uint8_t* bytes, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    char hex[4];
    snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
    text += hex;
  }
  return text;
}

// A command as the log shows it: its first four bytes, how many more follow,
// and how many answers it asked for ("30 01 00 00 +254 >256" is a page read
// of two header bytes and 256 data bytes).
std::string CommandText(const uint8_t* out, unsigned count, unsigned answered) {
  std::string text = Hex(out, count < 4 ? count : 4);
  if (count > 4) text.append(" +").append(std::to_string(count - 4));
  return text.append(" >").append(std::to_string(answered));
}

// An 89S52 seen one whole command at a time. It logs each call and answers
// as the chip would: its signature, its lock bits, the bytes of its flash.
// A byte write leaves the byte's first reads busy (bit 7 inverted) as long
// as busy_reads says; a stuck cell keeps what it held. The capabilities are
// offered as the test sets them.
class FakeChip : public Transport {
 public:
  FakeChip() : flash(8192, 0xFF) {}

  void On() override { log.push_back("on"); }
  void Off() override { log.push_back("off"); }
  void ResetPulse(uint32_t us) override {
    log.push_back(std::string("reset ").append(std::to_string(us)));
  }
  void Wait(uint32_t us) override {
    log.push_back(std::string("wait ").append(std::to_string(us)));
  }
  TransportPace Pace() const override { return {1000, 1, 40, 0}; }

  void Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) override {
    log.push_back(CommandText(out, count, answered));
    Bytes frame;
    Take(out, count, &frame);
    for (unsigned i = 0; i < answered; ++i) answer[i] = frame[count - answered + i];
  }
  void CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                    unsigned answered) override {
    log.push_back(std::string("later ").append(CommandText(out, count, answered)));
    Bytes frame;
    Take(out, count, &frame);
    for (unsigned i = 0; i < answered; ++i)
      later.push_back({&answer[i], frame[count - answered + i]});
  }
  void Sync() override {
    log.push_back("sync");
    for (const Later& l : later) *l.byte = l.value;
    later.clear();
  }
  unsigned BatchSize() const override { return batch; }

  bool PageReads() const override { return page_reads; }
  bool PageWrites() const override { return page_writes; }
  void WritePage(const uint8_t* header, unsigned header_bytes, const uint8_t* bytes, unsigned count,
                 bool byte_by_byte, uint32_t byte_wait_us) override {
    std::string entry = std::string("page ").append(Hex(header, header_bytes));
    entry.append(" +").append(std::to_string(count));
    entry.append(byte_by_byte ? " bytes, wait " : " whole");
    if (byte_by_byte) entry.append(std::to_string(byte_wait_us));
    log.push_back(entry);
    const unsigned page = unsigned(header[1]) << 8;
    for (unsigned i = 0; i < count; ++i) Write(page + i, bytes[i]);
  }
  bool ChecksWrites() const override { return checks_writes; }
  bool CheckedWrite(const uint8_t* write, const uint8_t* read, uint32_t cycle_us,
                    uint32_t poll_us) override {
    std::string entry = std::string("checked ").append(Hex(write, 4));
    entry.append(" / ").append(Hex(read, 4));
    entry.append(" cycle ").append(std::to_string(cycle_us));
    entry.append(" poll ").append(std::to_string(poll_us));
    log.push_back(entry);
    const unsigned address = unsigned(write[1]) << 8 | write[2];
    Write(address, write[3]);
    return flash[address] == write[3];
  }

  // The commands alone, without the waits and the reset pulses.
  Log Commands() const {
    Log commands;
    for (const std::string& entry : log) {
      if (entry.rfind("wait", 0) != 0 && entry.rfind("reset", 0) != 0) commands.push_back(entry);
    }
    return commands;
  }

  bool present = true;  // false: MISO floats, every answer is all ones
  std::map<unsigned, int> busy_reads;
  std::set<unsigned> stuck;
  unsigned batch = 1;
  bool page_reads = true;
  bool page_writes = true;
  bool checks_writes = false;
  Bytes flash;
  Log log;

 private:
  struct Later {
    uint8_t* byte;
    uint8_t value;
  };

  void Write(unsigned address, uint8_t byte) {
    if (stuck.count(address)) return;
    flash[address] = byte;
    busy_after_write[address] = busy_reads[address];
  }
  uint8_t Read(unsigned address) {
    int& busy = busy_after_write[address];
    if (busy > 0) {
      --busy;
      return flash[address] ^ 0x80;
    }
    return flash[address];
  }

  // The answer frame: MISO echoes the command's bytes one byte late, the
  // fourth byte (and a page's data bytes) carry the answer.
  void Take(const uint8_t* out, unsigned count, Bytes* frame) {
    frame->assign(count, 0xFF);
    if (!present) return;
    for (unsigned i = 1; i < count && i < 4; ++i) (*frame)[i] = out[i - 1];
    const unsigned address = unsigned(out[1]) << 8 | out[2];
    switch (out[0]) {
      case 0x28:
        (*frame)[3] = out[1] < 3 ? signature[out[1]] : 0xFF;
        break;
      case 0x24:
        (*frame)[3] = 0x00;
        break;  // no lock bit programmed
      case 0x20:
        (*frame)[3] = Read(address);
        break;
      case 0x40:
        Write(address, out[3]);
        break;
      case 0x30:
        for (unsigned i = 2; i < count; ++i) (*frame)[i] = Read((unsigned(out[1]) << 8) + i - 2);
        break;
      case 0xAC:
        if (out[1] == 0x80) flash.assign(flash.size(), 0xFF);
        if (out[1] == 0x53) (*frame)[3] = 0x69;
        break;
    }
  }

  const uint8_t signature[3] = {0x1E, 0x52, 0x06};
  std::map<unsigned, int> busy_after_write;
  std::vector<Later> later;
};

Chip Requested(const char* name, bool page_write = false) {
  ChipSettings settings;
  settings.chip_name = name;
  settings.page_write = page_write;
  Chip chip(settings);
  chip.dev_id = FindDevice(name);
  return chip;
}

// An 89S52, set up for the fake chip's capabilities as a run sets it up.
Chip S52(const Transport& transport, bool page_write = false) {
  Chip chip = Requested("89S52", page_write);
  SetupDeviceTimes(chip, transport);
  return chip;
}

Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

size_t Count(const Log& log, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& entry : log) n += entry.rfind(prefix, 0) == 0;
  return n;
}

TEST(ChipLayer, IdentifiesTheChipWithWholeFourByteCommands) {
  FakeChip transport;
  Chip chip = Requested("89S52");
  Releases releases;
  testing::internal::CaptureStdout();
  Connect(chip, transport, releases);
  releases.Run(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Device connected, 89S52 detected\nNot locked\n");
  EXPECT_EQ(chip.dev_id, FindDevice("89S52"));
  EXPECT_EQ(transport.Commands(), (Log{"on", "AC 53 00 00 >4", "28 00 00 00 >4", "28 01 00 00 >4",
                                       "28 02 00 00 >4", "24 00 00 00 >4", "off"}));
}

TEST(ChipLayer, NoAnswerEndsTheRunAfterTheIdentificationLine) {
  FakeChip transport;
  transport.present = false;
  Chip chip = Requested("89S52");
  Releases releases;
  testing::internal::CaptureStdout();
  EXPECT_RUN_ERROR(Connect(chip, transport, releases), EXIT_DEVICE, "Can't continue\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("No chip answers: the signature reads all ones. ")
                .append(transport.NoAnswerHint())
                .append("\nDevice connected, but not recognised, ID: 0xFFFFFF \n"));
}

// A byte write is one command, its read-back another; a read that is not
// yet the byte is polled with pairs of reads until both give it.
TEST(ChipLayer, AByteWriteIsReadBackAndPolledWhileBusy) {
  const struct {
    int busy_reads;
    size_t reads;
  } cases[] = {{0, 1}, {1, 3}, {2, 5}, {3, 5}, {4, 7}};
  for (const auto& c : cases) {
    FakeChip transport;
    transport.busy_reads[0x123] = c.busy_reads;
    Chip chip = S52(transport);
    PolledWrite(chip, transport, Memory::code, 0x123, 0x5A);
    const Log commands = transport.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "40 01 23 5A >0") << c.busy_reads;
    EXPECT_EQ(Count(commands, "20 01 23 00 >1"), c.reads) << c.busy_reads;
    EXPECT_EQ(commands.size(), 1 + c.reads) << c.busy_reads;
    EXPECT_EQ(transport.log[1].rfind("wait ", 0), 0u) << "the write cycle comes before the read";
    EXPECT_EQ(transport.flash[0x123], 0x5A);
    EXPECT_EQ(chip.bytes_written, 1);
  }
}

TEST(ChipLayer, ACellThatNeverTakesTheByteEndsTheRun) {
  FakeChip transport;
  transport.flash[0x123] = 0x00;
  transport.stuck.insert(0x123);
  Chip chip = S52(transport);
  EXPECT_RUN_ERROR(PolledWrite(chip, transport, Memory::code, 0x123, 0x5A), EXIT_CHIP,
                   "Poll: can't write byte to CODE memory at 0x123\n"
                   "flash bits only go from 1 to 0: erase first (-e)\n");
}

// The checked write of a transport that polls by itself replaces the write,
// the read-back and the poll; its failure is the poll's failure.
TEST(ChipLayer, ATransportThatChecksItsWritesGetsTheWriteAndItsReadCommand) {
  for (const bool stuck : {false, true}) {
    FakeChip transport;
    transport.checks_writes = true;
    transport.batch = 64;
    if (stuck) transport.stuck.insert(0x0201);
    Chip chip = S52(transport);
    const std::string checked = std::string("checked 40 02 01 A5 / 20 02 01 00 cycle ")
                                    .append(std::to_string(chip.times.write_cycle_us))
                                    .append(" poll ")
                                    .append(std::to_string(chip.times.poll_time_us));
    testing::internal::CaptureStdout();
    Progress progress("write", "", 1, 1, 0);
    ByteBatch batch(chip, transport, Memory::code, progress);
    if (stuck) {
      EXPECT_RUN_ERROR(batch.Store(0x0201, 0xA5, true), EXIT_CHIP,
                       testing::StartsWith("Poll: can't write byte to CODE memory at 0x201\n"));
      testing::internal::GetCapturedStdout();
      ASSERT_FALSE(transport.log.empty());
      EXPECT_EQ(transport.log[0], checked);
      continue;
    }
    batch.Store(0x0201, 0xA5, true);
    batch.Finish();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(transport.log, Log{checked}) << "not queued, though the transport batches";
    EXPECT_EQ(chip.bytes_written, 1);
  }
}

// With page reads a page is one command of its header and 256 data bytes;
// without them, one read command per byte, a page's answers gathered at
// once; --byte-reads keeps a command per byte, answered at once.
TEST(ChipLayer, ReadsAPagePerCommandOrAByteEach) {
  const struct {
    const char* name;
    bool page_reads;
    bool byte_reads;
    const char* first;
    const char* kind;  // what every command of the read begins with
    size_t commands;
    size_t syncs;
  } cases[] = {
      {"page reads", true, false, "30 00 00 00 +254 >256", "30 ", 32, 0},
      {"no page reads", false, false, "later 20 00 00 00 >1", "later 20 ", 8192, 32},
      {"--byte-reads", true, true, "20 00 00 00 >1", "20 ", 8192, 0},
  };
  for (const auto& c : cases) {
    FakeChip transport;
    transport.page_reads = c.page_reads;
    transport.flash = Pattern(8192);
    ChipSettings settings;
    settings.chip_name = "89S52";
    settings.byte_reads = c.byte_reads;
    Chip chip(settings);
    chip.dev_id = FindDevice("89S52");
    SetupDeviceTimes(chip, transport);
    Image image;
    testing::internal::CaptureStdout();
    Read(chip, transport, Memory::code, &image);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(transport.log.empty()) << c.name;
    EXPECT_EQ(transport.log[0], c.first) << c.name;
    EXPECT_EQ(Count(transport.log, c.kind), c.commands) << c.name;
    EXPECT_EQ(Count(transport.log, "sync"), c.syncs) << c.name;
    EXPECT_EQ(transport.log.size(), c.commands + c.syncs) << c.name;
    Bytes read;
    for (const Portion& portion : image) {
      EXPECT_EQ(portion.start, read.size()) << c.name;
      read.insert(read.end(), portion.bytes.begin(), portion.bytes.end());
    }
    EXPECT_EQ(read, transport.flash) << c.name;
  }
}

// With page writes a page goes in one page write, then is read back; a
// transport without them gets the same image in byte writes.
TEST(ChipLayer, WritesPagesWhereThePageWriteIsOfferedElseBytes) {
  const Bytes bytes = Pattern(0x120);
  for (const bool page_writes : {true, false}) {
    FakeChip transport;
    transport.page_writes = page_writes;
    Chip chip = S52(transport, true);
    EXPECT_EQ(chip.times.page_mode, page_writes);
    Image image;
    AddPortion(&image, 0, bytes.data(), bytes.size());
    testing::internal::CaptureStdout();
    Program(chip, transport, Memory::code, image);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes(transport.flash.begin(), transport.flash.begin() + 0x120), bytes);
    EXPECT_EQ(chip.bytes_written, 0x120);
    const Log commands = transport.Commands();
    if (page_writes) {
      ASSERT_EQ(commands.size(), 4u);
      EXPECT_THAT(commands[0], testing::StartsWith("page 50 00 +256 bytes, wait "));
      EXPECT_EQ(commands[1], "30 00 00 00 +254 >256");
      EXPECT_THAT(commands[2], testing::StartsWith("page 50 01 +256 bytes, wait "));
      EXPECT_EQ(commands[3], "30 01 00 00 +254 >256");
    } else {
      EXPECT_EQ(Count(commands, "40 "), 0x120u);
      EXPECT_EQ(Count(commands, "page"), 0u);
    }
  }
}

// The queued form: each byte write and its read-back go out with the
// read's answer left to the next Sync, a batch at a time; a byte that did
// not read back as written is polled after the Sync with plain reads.
TEST(ChipLayer, QueuedWritesAreCheckedABatchAtATime) {
  for (const bool busy : {false, true}) {
    FakeChip transport;
    transport.batch = 3;
    transport.page_writes = false;
    if (busy) transport.busy_reads[1] = 1;
    Chip chip = S52(transport);
    testing::internal::CaptureStdout();
    {
      Progress progress("write", "", 1, 4, 0);
      ByteBatch batch(chip, transport, Memory::code, progress);
      for (int address = 0; address < 4; ++address) {
        batch.Store(address, uint8_t(0x10 + address), true);
      }
      batch.Finish();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "....");
    Log expected = {"40 00 00 10 >0",
                    "later 20 00 00 00 >1",
                    "40 00 01 11 >0",
                    "later 20 00 01 00 >1",
                    "40 00 02 12 >0",
                    "later 20 00 02 00 >1",
                    "sync"};
    if (busy) expected.insert(expected.end(), {"20 00 01 00 >1", "20 00 01 00 >1"});
    expected.insert(expected.end(), {"40 00 03 13 >0", "later 20 00 03 00 >1", "sync"});
    EXPECT_EQ(transport.Commands(), expected) << busy;
    EXPECT_EQ(chip.bytes_written, 4);
  }
}

// A wait as the pieces' log shows it.
std::string Waited(int64_t us) { return std::string("W").append(std::to_string(us)); }

// A bit-level transport that logs the pieces its commands are made of: "S"
// for Send, "T" for Transfer, "L" for TransferLater, with the count and the
// first bytes given; "W" for a wait, "Y" for Sync.
class Pieces : public BitTransport {
 public:
  void On() override {}
  void Off() override {}
  void ResetPulse(uint32_t) override {}
  void Wait(uint32_t us) override { log.push_back(Waited(us)); }
  TransportPace Pace() const override { return {1000, 1, 40, 0}; }
  void Send(const uint8_t* bytes, unsigned count) override { Piece("S", bytes, count); }
  void Transfer(uint8_t* bytes, unsigned count) override {
    Piece("T", bytes, count);
    for (unsigned i = 0; i < count; ++i) bytes[i] = answer;
  }
  void TransferLater(uint8_t* bytes, unsigned count) override {
    Piece("L", bytes, count);
    for (unsigned i = 0; i < count; ++i) bytes[i] = answer;
  }
  void Sync() override { log.push_back("Y"); }

  Log log;
  uint8_t answer = 0x5A;

 private:
  void Piece(const char* kind, const uint8_t* bytes, unsigned count) {
    log.push_back(std::string(kind)
                      .append(std::to_string(count))
                      .append(" ")
                      .append(Hex(bytes, count < 4 ? count : 4)));
  }
};

// The pieces that the bit-bang transports have always been given: a byte
// read's three bytes sent and its answer byte clocked with a zero, a frame
// clocked whole, a page read's header sent and its bytes clocked with zeros,
// a page write's header sent and then its bytes, each with its wait where
// the chip writes byte by byte.
TEST(ChipLayer, TheBitLevelCompositionKeepsThePiecesOfEachCommand) {
  Chip s52 = Requested("89S52", true);
  SetupDeviceTimes(s52, TransportPace{1000, 1, 40, 0});
  Chip s8253 = Requested("89S8253", true);
  SetupDeviceTimes(s8253, TransportPace{1000, 1, 40, 0});
  ASSERT_NE(s8253.times.page_cycle_us, 0);
  ASSERT_EQ(s52.times.page_cycle_us, 0);
  const std::string s52_wait = Waited(s52.times.write_cycle_us - 8);
  const struct {
    const char* name;
    std::function<void(Transport&)> run;
    Log first;  // the pieces that come first
    size_t pieces;
  } cases[] = {
      {"byte read",
       [](Transport& t) { EXPECT_EQ(ReadByte(t, 0x123), 0x5A); },
       {"S3 20 01 23", "T1 00"},
       2},
      {"byte write", [](Transport& t) { WriteByte(t, 0x123, 0xA5); }, {"S4 40 01 23 A5"}, 1},
      {"read lock", [&](Transport& t) { ReadLock(s52, t); }, {"T4 24 00 00 00"}, 1},
      {"89S52 page read",
       [&](Transport& t) {
         uint8_t page[256];
         ReadPage(s52, t, 0x0123, page);
         EXPECT_EQ(page[255], 0x5A);
       },
       {"S2 30 01", "T256 00 00 00 00"},
       2},
      {"89S8253 page read",
       [&](Transport& t) {
         uint8_t page[64];
         ReadPage(s8253, t, 0x0150, page);
       },
       {"S3 30 01 40", "T64 00 00 00 00"},
       2},
      {"89S52 page write",
       [&](Transport& t) {
         s52.page_buffer[0] = 0x11;
         s52.page_buffer[1] = 0x22;
         WritePage(s52, t, 0x0100);
       },
       {"S2 50 01", "S1 11", s52_wait, "S1 22", s52_wait},
       1 + 2 * 256},
      {"89S8253 page write",
       [&](Transport& t) {
         memset(s8253.page_buffer, 0x44, sizeof s8253.page_buffer);
         s8253.page_buffer[0] = 0x33;
         WritePage(s8253, t, 0x0140);
       },
       {"S3 50 01 40", "S64 33 44 44 44", Waited(s8253.times.page_cycle_us)},
       3},
      {"queued byte write",
       [&](Transport& t) {
         uint8_t answer = 0;
         QueueByteWrite(s52, t, Memory::code, 0x0123, 0xA5, &answer);
         t.Sync();
         EXPECT_EQ(answer, 0x5A);
       },
       {"S4 40 01 23 A5", Waited(s52.times.write_cycle_us - 24), "S3 20 01 23", "L1 00", "Y"},
       5},
      {"queued reads",
       [](Transport& t) {
         uint8_t bytes[2];
         ReadBytesQueued(t, 0x10, 2, bytes, Memory::code);
       },
       {"S3 20 00 10", "L1 00", "S3 20 00 11", "L1 00", "Y"},
       5},
  };
  for (const auto& c : cases) {
    Pieces transport;
    c.run(transport);
    ASSERT_GE(transport.log.size(), c.first.size()) << c.name;
    EXPECT_EQ(Log(transport.log.begin(), transport.log.begin() + c.first.size()), c.first)
        << c.name;
    EXPECT_EQ(transport.log.size(), c.pieces) << c.name;
  }
}

}  // namespace
