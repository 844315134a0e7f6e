#include "common/chipcommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "platform/signals.h"

// The transport's wait in slices of 10 ms, so that a long wait (the erase
// takes up to 3 s) still reacts to an interrupt.
static void Wait(Transport& transport, uint32_t us) {
  const uint32_t slice_us = 10000;
  StopIfInterrupted();
  while (us > slice_us) {
    transport.Wait(slice_us);
    us -= slice_us;
    StopIfInterrupted();
  }
  transport.Wait(us);
}

// The fixed four-byte command frames.
static const uint8_t pgm_on_frame[4] = {0xAC, 0x53, 0x00, 0x00};
static const uint8_t signature_frame[4] = {0x28, 0x00, 0x00, 0x00};
static const uint8_t erase_frame[4] = {0xAC, 0x80, 0x00, 0x00};
static const uint8_t lock_frame[4] = {0xAC, 0xE0, 0x00, 0x00};
static const uint8_t read_lock_frame[4] = {0x24, 0x00, 0x00, 0x00};

// Lock level for the lock bits LB3 LB2 LB1 (bit 0 = LB1).
static const int lock_levels[8] = {0, 1, 255, 2, 255, 255, 255, 3};

static const char* const lock_texts[4] = {
    nullptr,
    "MOVC restricted, programming disabled",
    "MOVC restricted, programming and reading disabled",
    "MOVC restricted, programming, reading\n\tand external execution disabled",
};

// Sends a copy of template_frame with byte 2 replaced; the answer lands in
// frame.
static void TransferFrame(Transport& transport, const uint8_t* template_frame, uint8_t byte2,
                          uint8_t* frame) {
  memcpy(frame, template_frame, 4);
  frame[1] = byte2;
  StopIfInterrupted();
  transport.Transfer(frame, 4);
}

void TraceFrame(int level, const char* label, const uint8_t* frame) {
  Trace(level, "\t%% %s  0x%02X%02X%02X%02X\n", label, frame[0], frame[1], frame[2], frame[3]);
}

void PgmOn(Transport& transport) {
  uint8_t frame[4];
  TransferFrame(transport, pgm_on_frame, pgm_on_frame[1], frame);
  TraceFrame(2, "PgmOn reply", frame);
}

uint32_t GetID(Transport& transport) {
  uint32_t id = 0;
  for (uint8_t k = 0; k < 3; ++k) {
    uint8_t frame[4];
    TransferFrame(transport, signature_frame, k, frame);
    TraceFrame(1, "GetID reply", frame);
    id = (id << 8) | frame[3];
  }
  return id;
}

bool NoChipAnswered(uint32_t id) { return id == 0xFFFFFF || id == 0x000000; }

// All ones: nothing drives MISO. All zeros: the line is held low, as by a
// chip in reset or without a clock. Either way no chip answered; the
// transport says what to check on its lines.
static void ReportNoAnswer(const Transport& transport, uint32_t id) {
  printf("No chip answers: the signature reads all %s. %s\n", id == 0 ? "zeros" : "ones",
         transport.NoAnswerHint().c_str());
}

void ResetAndIdentify(Chip& chip, Transport& transport) {
  Trace(1, "\t%% Reset\n");
  Wait(transport, 100000);
  transport.ResetPulse(0);
  Wait(transport, 100000);
  PgmOn(transport);
  const uint32_t id = GetID(transport);
  Trace(1, "\t%% Read ID: 0x%06lX\n", static_cast<unsigned long>(id));
  MatchSignature(chip, id);
  const bool silent = NoChipAnswered(id);
  if (silent) ReportNoAnswer(transport, id);
  fputs("Device connected, ", stdout);
  if (chip.dev_id != -1) {
    printf("%s detected\n", DeviceName(chip.dev_id));
  } else {
    printf("but not recognised, ID: 0x%06lX%s\n", static_cast<unsigned long>(id),
           id == 0x000102 ? " (looks as protected)" : " ");
  }
  // Nothing read from a chip that does not answer means anything: no lock
  // state is told, and nothing is erased or written, -! or not.
  if (silent) Fatal(EXIT_DEVICE, "Can't continue\n");
}

void Connect(Chip& chip, Transport& transport, Releases& releases) {
  CatchStopSignals();
  transport.On();
  releases.Add([&transport] { transport.Off(); });
  // The newest release runs first: from then on no signal cuts the others short.
  releases.Add(HoldStopSignals);
  ResetAndIdentify(chip, transport);
  ReadLock(chip, transport);
  ShowLockState(chip);
}

void ChipErase(const Chip& chip, Transport& transport) {
  uint8_t frame[4];
  TransferFrame(transport, erase_frame, erase_frame[1], frame);
  TraceFrame(2, "Erase reply", frame);
  Wait(transport, static_cast<uint32_t>(chip.times.erase_wait_us));
  transport.ResetPulse(static_cast<uint32_t>(chip.settings.reset_inactive_us));
}

void Erase(Chip& chip, Transport& transport) {
  ChipErase(chip, transport);
  puts("Device erased");
  ResetAndIdentify(chip, transport);
  ReadLock(chip, transport);
  ShowLockState(chip);
  chip.erased = true;
}

void ReadLock(Chip& chip, Transport& transport) {
  uint8_t frame[4];
  memcpy(frame, read_lock_frame, 4);
  TraceFrame(3, "ReadLock command", frame);
  StopIfInterrupted();
  transport.Transfer(frame, 4);
  TraceFrame(3, "ReadLock reply  ", frame);
  chip.lock_level = lock_levels[(frame[3] >> 2) & 7];
}

void ShowLockState(const Chip& chip) {
  const int chip_lock_level = chip.lock_level;
  if (chip_lock_level == 0) {
    puts("Not locked");
  } else if (chip_lock_level >= 1 && chip_lock_level <= 3) {
    printf("Locked to level %d - %s\n", chip_lock_level, lock_texts[chip_lock_level]);
  } else {
    puts("Lock state unknown");
  }
}

// The level as the character that the run driver prints; '?' when the lock
// bits form no valid level.
static char LevelChar(int chip_lock_level) {
  return chip_lock_level >= 0 && chip_lock_level <= 3 ? static_cast<char>('0' + chip_lock_level)
                                                      : '?';
}

char Lock(Chip& chip, Transport& transport, char level_char) {
  KASSERT(chip.dev_id >= 0);
  const int target = static_cast<uint8_t>(level_char - '0');
  ReadLock(chip, transport);
  if (target <= chip.lock_level) {
    Trace(0, "chip already locked to level %d\n", chip.lock_level);
    return LevelChar(chip.lock_level);
  }
  int n;
  do {
    n = chip.lock_level + 1;
    uint8_t frame[4];
    memcpy(frame, lock_frame, 4);
    frame[1] = static_cast<uint8_t>(0xE0 | n);
    TraceFrame(3, "Lock command", frame);
    StopIfInterrupted();
    transport.Transfer(frame, 4);
    TraceFrame(2, "Lock reply  ", frame);
    Wait(transport, static_cast<uint32_t>(20 * chip.times.write_wait_us));
    ReadLock(chip, transport);
    if (chip.lock_level != n) {
      Trace(0, "cant set lock bit %d\n", n);
      break;
    }
    Trace(3, "lock bit %d programmed\n", n);
  } while (n < target);
  return LevelChar(chip.lock_level);
}

uint8_t ReadByte(Transport& transport, int32_t address) {
  StopIfInterrupted();
  const uint8_t command[3] = {0x20, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address)};
  transport.Send(command, 3);
  uint8_t answer = 0;
  transport.Transfer(&answer, 1);
  return answer;
}

// The answer bytes are read with the zero bytes that clock them out.
void ReadPage(Transport& transport, int32_t address, uint8_t* bytes) {
  StopIfInterrupted();
  const uint8_t command[2] = {0x30, static_cast<uint8_t>(address >> 8)};
  transport.Send(command, 2);
  memset(bytes, 0, 256);
  transport.Transfer(bytes, 256);
}

void ReadPageByBytes(Transport& transport, int32_t address, uint8_t* bytes) {
  StopIfInterrupted();
  const int32_t first = address & ~0xFF;
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t command[3] = {0x20, static_cast<uint8_t>((first + i) >> 8),
                                static_cast<uint8_t>(first + i)};
    transport.Send(command, 3);
    bytes[i] = 0;
    transport.TransferLater(&bytes[i], 1);
  }
  transport.Sync();
}

void WriteByte(Transport& transport, int32_t address, uint8_t byte) {
  StopIfInterrupted();
  const uint8_t command[4] = {0x40, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), byte};
  transport.Send(command, 4);
}

// Two reads of a location just written that both give the byte written.
// Nothing else proves the write: while it runs a chip answers the byte with
// bit 7 inverted (data polling), with bit 7 toggling from read to read, or
// with the old byte, and once it is over a cell that did not take the byte
// answers its own value. Two reads tell a toggling bit 7 from the byte; a
// stale answer equal to the byte comes only from a cell that holds it.
// Both reads are made, so that each check takes the time the budget counts.
bool ByteHolds(Transport& transport, int32_t address, uint8_t byte) {
  const uint8_t first = ReadByte(transport, address);
  const uint8_t second = ReadByte(transport, address);
  return first == byte && second == byte;
}

// Checks of a location allowed for time_us, counted in commands at the
// transport's pace.
static uint32_t PollBudget(const TransportPace& pace, int32_t time_us) {
  return static_cast<uint32_t>(time_us) * pace.cycles_per_ms / (pace.command_cycles * 128);
}

// A location that does not yet hold the byte may still be busy, whatever it
// answers, so it is checked until it holds the byte or the budget runs out.
bool PollReady(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
               int32_t time_us) {
  const TransportPace& pace = chip.times.pace;
  uint32_t n = PollBudget(pace, time_us);
  // A budget of 0 would wrap to 2^32 checks and hang the run on a chip that
  // never finishes; ten write times bound it, with at least one check.
  if (n == 0) n = std::max<uint32_t>(PollBudget(pace, 10 * chip.times.write_wait_us), 2);
  for (;;) {
    if (--n == 0) return false;
    if (ByteHolds(transport, address, byte)) return true;
  }
}

void StoreByte(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte) {
  if (memory == CODE_MEMORY && chip.times.page_mode) {
    PagedWrite(chip, transport, address, byte);
  } else {
    PolledWrite(chip, transport, memory, address, byte);
  }
}

// Time in microseconds that `bits` serial bits take, rounded down, at the
// fastest rate the transport is taken to run.
static uint32_t BitsUs(const TransportPace& pace, int bits) {
  return static_cast<uint32_t>(static_cast<uint64_t>(bits) * pace.bit_cycles * 1000 /
                               pace.cycles_per_ms);
}

// Waits what is left of a write cycle once the next `bits` bits have gone
// out: the chip looks at the next command only when those have arrived.
static void WaitWriteCycle(const Chip& chip, Transport& transport, int bits) {
  const uint32_t covered = BitsUs(chip.times.pace, bits);
  const uint32_t cycle = static_cast<uint32_t>(chip.times.write_cycle_us);
  if (cycle > covered) transport.Wait(cycle - covered);
}

// A write starts at the rising SCK edge of its last bit, whose high phase
// still follows. A read takes its address at the rising edge of its 24th bit
// and answers in the fourth byte: the two make 24 bits of the write cycle.
static const int read_address_bits = 24;
// A page byte is taken at the rising edge of its eighth bit: with the high
// phase of the byte before, 8 bits.
static const int page_byte_bits = 8;

// The write cycle is waited first: under data polling two reads during the
// write agree, and a chip that answers the old byte while busy cannot be told
// from one that is done. Once the cycle is over, a read of the byte written
// proves the write; any other answer is polled within the budget until the
// location holds the byte, and a byte that never does ends the run.
void PolledWrite(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte) {
  if (PolledWriteSkips(chip, byte)) return;
  WriteByte(transport, address, byte);
  WaitWriteCycle(chip, transport, read_address_bits);
  CheckByteWrite(chip, transport, memory, address, byte, ReadByte(transport, address));
}

bool PolledWriteSkips(const Chip& chip, uint8_t byte) { return byte == 0xFF && chip.erased; }

// The same command, wait and read as PolledWrite, with the read's answer
// left to the transport's next Sync. Nothing here stops on an interrupt, so
// that no answer is left owed to a buffer that the stop would free.
void QueueByteWrite(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
                    uint8_t* answer) {
  const uint8_t command[4] = {0x40, static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), byte};
  transport.Send(command, 4);
  WaitWriteCycle(chip, transport, read_address_bits);
  const uint8_t read[3] = {0x20, command[1], command[2]};
  transport.Send(read, 3);
  *answer = 0;
  transport.TransferLater(answer, 1);
}

void UncheckedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte) {
  if (PolledWriteSkips(chip, byte)) return;
  WriteByte(transport, address, byte);
  // The next write comes at the earliest after the address bits of a read.
  WaitWriteCycle(chip, transport, read_address_bits);
  ++chip.bytes_written;
}

void CheckByteWrite(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte,
                    uint8_t answer) {
  if (answer != byte && !PollReady(chip, transport, address, byte, chip.times.poll_time_us)) {
    Fatal(EXIT_CHIP, "Poll: can't write byte to %s at 0x%lX\n", memory_titles[memory],
          static_cast<unsigned long>(address));
  }
  ++chip.bytes_written;
}

// A byte of another page first writes and checks the page held.
bool PagedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte) {
  KASSERT(chip.dev_id >= 0);
  const int32_t mask = chip.times.page_mask;
  // The page buffer and the page command cover 256 bytes.
  KASSERT(mask == 0xFF);
  bool wrote = false;
  if ((mask | address) != (mask | chip.page_addr)) {
    wrote = FlushPage(chip, transport);
    memset(chip.page_buffer, 0xFF, sizeof chip.page_buffer);
    chip.page_stored.reset();
  }
  chip.page_buffer[address & mask] = byte;
  chip.page_stored.set(static_cast<size_t>(address & mask));
  chip.page_addr = address;
  return wrote;
}

void WritePage(const Chip& chip, Transport& transport, int32_t address) {
  KASSERT(chip.dev_id >= 0);
  StopIfInterrupted();
  const uint8_t command[2] = {0x50, static_cast<uint8_t>(address >> 8)};
  transport.Send(command, 2);
  for (const uint8_t& byte : chip.page_buffer) {
    transport.Send(&byte, 1);
    // The chip drops a byte that arrives while the one before is written.
    WaitWriteCycle(chip, transport, page_byte_bits);
  }
}

// Only the bytes stored are compared: the 0xFF sent for the others leaves
// whatever their cells held. A byte that reads back otherwise may be the
// last one still being written, so it is polled as a byte write is.
void CheckPage(const Chip& chip, Transport& transport, int32_t address) {
  const int32_t first = address & ~chip.times.page_mask;
  uint8_t read[256];
  if (chip.settings.byte_reads) {
    for (int32_t i = 0; i < 256; ++i) read[i] = ReadByte(transport, first + i);
  } else {
    ReadPage(transport, first, read);
  }
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t byte = chip.page_buffer[i];
    if (!chip.page_stored.test(static_cast<size_t>(i)) || read[i] == byte) continue;
    if (!PollReady(chip, transport, first + i, byte, chip.times.poll_time_us)) {
      Fatal(EXIT_CHIP, "Poll: can't write byte to %s at 0x%lX\n", memory_titles[CODE_MEMORY],
            static_cast<unsigned long>(first + i));
    }
  }
}

bool FlushPage(Chip& chip, Transport& transport) {
  if (chip.page_addr == -1) return false;
  WritePage(chip, transport, chip.page_addr);
  CheckPage(chip, transport, chip.page_addr);
  chip.bytes_written += static_cast<int32_t>(chip.page_stored.count());
  chip.page_addr = -1;
  return true;
}
