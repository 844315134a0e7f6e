#include "chip/chipcommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "chip/progress.h"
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
static const uint8_t fuse_frame[4] = {0xAC, 0x10, 0x00, 0x00};
static const uint8_t read_fuse_frame[4] = {0x21, 0x00, 0x00, 0x00};

// The first bytes of the read and write commands of each memory, in the
// order of Memory: bytes, then pages.
struct MemoryCommands {
  uint8_t read, write, page_read, page_write;
};
static const MemoryCommands memory_commands[3] = {
    {0x20, 0x40, 0x30, 0x50},  // code memory
    {0xA0, 0xC0, 0xB0, 0xD0},  // data memory (EEPROM)
    {0x22, 0x42, 0x32, 0x52},  // user signature row
};

static const MemoryCommands& CommandsOf(Memory memory) {
  return memory_commands[static_cast<int>(memory)];
}

// The signature forms in the order that tells the chips apart: an 89S5x
// decodes byte 3 only in part and may answer 1E to the first reads, so the
// forms of the 4-byte chips come first and every form is confirmed with
// all its bytes.
static const SignatureForm probe_forms[] = {
    {true, {0x30, 0x31, 0x32}},
    {true, {0x00, 0x01, 0x02}},
    {false, {0x00, 0x01, 0x02}},
};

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
  transport.Command(frame, 4, frame, 4);
}

static void TraceFrame(int level, const char* label, const uint8_t* frame) {
  Trace(level, "\t%% %s  0x%02X%02X%02X%02X\n", label, frame[0], frame[1], frame[2], frame[3]);
}

static void PgmOn(Transport& transport) {
  uint8_t frame[4];
  TransferFrame(transport, pgm_on_frame, pgm_on_frame[1], frame);
  TraceFrame(2, "PgmOn reply", frame);
}

// The signature read in the form given.
static uint32_t GetID(Transport& transport, const SignatureForm& form) {
  uint32_t id = 0;
  for (const uint8_t address : form.addresses) {
    uint8_t frame[4];
    memcpy(frame, signature_frame, 4);
    frame[form.address_in_byte3 ? 2 : 1] = address;
    StopIfInterrupted();
    transport.Command(frame, 4, frame, 4);
    TraceFrame(1, "GetID reply", frame);
    id = (id << 8) | frame[3];
  }
  return id;
}

bool LooksProtected(uint32_t id) { return id == 0x000102; }

// A signature of all ones or all zeros: nothing answered.
static bool NoChipAnswered(uint32_t id) { return id == 0xFFFFFF || id == 0x000000; }

// All ones: nothing drives MISO. All zeros: the line is held low, as by a
// chip in reset or without a clock. Either way no chip answered; the
// transport says what to check on its lines.
static void ReportNoAnswer(const Transport& transport, uint32_t id) {
  printf("No chip answers: the signature reads all %s. %s\n", id == 0 ? "zeros" : "ones",
         transport.NoAnswerHint().c_str());
}

// The SPI mode of the chips whose signature is read in the form.
static SpiMode ModeOfForm(const SignatureForm& form) {
  for (const DeviceInfo* row = device_table; row->dev_name; ++row) {
    if (SameForm(SignatureFormOf(*row), form)) return row->spi_mode;
  }
  return SPI_MODE_UNSURE;
}

static void ResetAndEnable(Transport& transport) {
  transport.ResetPulse(0);
  Wait(transport, 100000);
  PgmOn(transport);
}

// Reads the signature in the other forms, in the order that tells the chips
// apart, until one names a chip. A chip of the other SPI mode cannot follow
// the serial clock of the one requested: a transport with a clock that suits
// both modes (a bit-bang one) is set to it; a hardware SPI is set to the
// mode of each form in turn. After a change of the clock the chip is reset
// and enabled again.
static void ProbeOthers(Chip& chip, Transport& transport, const SignatureForm& asked) {
  const SpiMode requested = RequestedDevice(chip)->spi_mode;
  const bool both = transport.UseSpiMode(SPI_MODE_UNSURE);
  SpiMode current = both ? SPI_MODE_UNSURE : requested;
  bool enable = both && requested == SPI_MODE_0;
  for (const SignatureForm& form : probe_forms) {
    if (SameForm(form, asked)) continue;
    const SpiMode mode = ModeOfForm(form);
    if (!both && mode != current) {
      if (!transport.UseSpiMode(mode)) continue;
      current = mode;
      enable = true;
    }
    if (enable) ResetAndEnable(transport);
    enable = false;
    const uint32_t id = GetID(transport, form);
    Trace(1, "\t%% Read ID: 0x%06lX\n", static_cast<unsigned long>(id));
    MatchSignature(chip, id, form);
    if (chip.dev_id != -1) return;
  }
  // No chip of the family: the run may go on (-!) as the one requested, in
  // its mode.
  if (!both && current != requested && transport.UseSpiMode(requested)) ResetAndEnable(transport);
}

// Identifies the chip, reading its signature as the requested chip's; a
// chip that answers otherwise is probed in the family's other forms. A
// signature of all ones or all zeros in every form is named as no answer,
// with what the transport says to check, and ends the run after the
// identification line ("Can't continue", exit code 30).
static void ResetAndIdentify(Chip& chip, Transport& transport) {
  Trace(1, "\t%% Reset\n");
  Wait(transport, 100000);
  transport.ResetPulse(0);
  Wait(transport, 100000);
  PgmOn(transport);
  const SignatureForm asked = SignatureFormOf(*RequestedDevice(chip));
  const uint32_t id = GetID(transport, asked);
  Trace(1, "\t%% Read ID: 0x%06lX\n", static_cast<unsigned long>(id));
  MatchSignature(chip, id, asked);
  // A chip that does not answer as the one named may be another of the
  // family that reads its signature otherwise (the 89S8253 answers all ones
  // at addresses that hold none). The answer of a locked 89S5x is its own.
  if (chip.dev_id == -1 && !LooksProtected(id)) ProbeOthers(chip, transport, asked);
  const bool silent = NoChipAnswered(id) && chip.dev_id == -1;
  if (silent) ReportNoAnswer(transport, id);
  fputs("Device connected, ", stdout);
  if (chip.dev_id != -1) {
    printf("%s detected\n", DeviceName(chip.dev_id));
  } else {
    printf("but not recognised, ID: 0x%06lX%s\n", static_cast<unsigned long>(id),
           LooksProtected(id) ? " (looks as protected)" : " ");
  }
  // Nothing read from a chip that does not answer means anything: no lock
  // state is told, and nothing is erased or written, -! or not.
  if (silent) Fatal(EXIT_DEVICE, "Can't continue\n");
}

void Connect(Chip& chip, Transport& transport, Releases& releases) {
  const DeviceInfo* row = RequestedDevice(chip);
  if (!transport.UseSpiMode(row->spi_mode)) {
    Fatal(EXIT_SETTINGS,
          row->spi_mode == SPI_MODE_1
              ? "The %s speaks SPI mode 1 (it takes MOSI on the falling SCK edge), which this "
                "transport's serial clock does not: it would read the chip one bit late. Use the "
                "LPT port, --ftdi, --gpio or --spidev\n"
              : "No data sheet establishes the SPI mode of the %s, and this transport's serial "
                "clock serves one mode only. Use the LPT port, --ftdi or --gpio, whose clock "
                "suits both modes\n",
          row->dev_name);
  }
  CatchStopSignals();
  transport.On();
  releases.Add([&transport] { transport.Off(); });
  // The newest release runs first: from then on no signal cuts the others short.
  releases.Add(HoldStopSignals);
  ResetAndIdentify(chip, transport);
  ReadLock(chip, transport);
  ShowLockState(chip);
}

static void ChipErase(const Chip& chip, Transport& transport) {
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

// The lock bits LB3 LB2 LB1 (bit 0 = LB1, 1 = programmed) in a read-lock
// answer: bits 4..2 with 1 = programmed on the 89S5x, the lowest bits with
// 0 = programmed on the others, which answer only the lock bits they have.
static unsigned LockBits(const DeviceInfo& row, uint8_t answer) {
  if (row.family == FAMILY_S5X) return (answer >> 2) & 7;
  return ~answer & ((1u << row.lock_bits) - 1);
}

void ReadLock(Chip& chip, Transport& transport) {
  uint8_t frame[4];
  memcpy(frame, read_lock_frame, 4);
  TraceFrame(3, "ReadLock command", frame);
  StopIfInterrupted();
  transport.Command(frame, 4, frame, 4);
  TraceFrame(3, "ReadLock reply  ", frame);
  chip.lock_level = lock_levels[LockBits(*CurrentDevice(chip), frame[3])];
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

// Sends one lock command, waits its write cycle and reads the lock level
// back into the chip.
static void WriteLockFrame(Chip& chip, Transport& transport, uint8_t* frame) {
  TraceFrame(3, "Lock command", frame);
  StopIfInterrupted();
  transport.Command(frame, 4, frame, 4);
  TraceFrame(2, "Lock reply  ", frame);
  Wait(transport, static_cast<uint32_t>(20 * chip.times.write_wait_us));
  ReadLock(chip, transport);
}

// The lock bits of a level written in one command, which programs the bits
// whose mask bit is 0 and leaves the others as they are.
static char LockByMode(Chip& chip, Transport& transport, const DeviceInfo& row, int target) {
  KASSERT(target >= 1 && target <= row.lock_top);
  uint8_t frame[4];
  memcpy(frame, lock_frame, 4);
  frame[1] = row.lock_modes[target];
  WriteLockFrame(chip, transport, frame);
  if (chip.lock_level != target) Trace(0, "cant set lock level %d\n", target);
  return LevelChar(chip.lock_level);
}

char Lock(Chip& chip, Transport& transport, char level_char) {
  KASSERT(chip.dev_id >= 0);
  const int target = static_cast<uint8_t>(level_char - '0');
  ReadLock(chip, transport);
  if (target <= chip.lock_level) {
    Trace(0, "chip already locked to level %d\n", chip.lock_level);
    return LevelChar(chip.lock_level);
  }
  const DeviceInfo& row = *CurrentDevice(chip);
  if (row.family == FAMILY_BYTE3) return LockByMode(chip, transport, row, target);
  int n;
  do {
    n = chip.lock_level + 1;
    uint8_t frame[4];
    memcpy(frame, lock_frame, 4);
    frame[1] = static_cast<uint8_t>(0xE0 | n);
    WriteLockFrame(chip, transport, frame);
    if (chip.lock_level != n) {
      Trace(0, "cant set lock bit %d\n", n);
      break;
    }
    Trace(3, "lock bit %d programmed\n", n);
  } while (n < target);
  return LevelChar(chip.lock_level);
}

// A byte command: the command byte, the address high then low, and the
// data byte (0 for a read, whose answer comes in the fourth byte).
static void ByteFrame(uint8_t command, int32_t address, uint8_t byte, uint8_t* frame) {
  frame[0] = command;
  frame[1] = static_cast<uint8_t>(address >> 8);
  frame[2] = static_cast<uint8_t>(address);
  frame[3] = byte;
}

uint8_t ReadByte(Transport& transport, int32_t address, Memory memory) {
  StopIfInterrupted();
  uint8_t command[4];
  ByteFrame(CommandsOf(memory).read, address, 0, command);
  uint8_t answer = 0;
  transport.Command(command, 4, &answer, 1);
  return answer;
}

void ReadBytesQueued(Transport& transport, int32_t first, int32_t count, uint8_t* bytes,
                     Memory memory) {
  StopIfInterrupted();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t command[4];
    ByteFrame(CommandsOf(memory).read, first + i, 0, command);
    transport.CommandLater(command, 4, &bytes[i], 1);
  }
  transport.Sync();
}

// The 89S5x read and write both memories with the code memory's commands.
Memory CommandSet(const Chip& chip, Memory memory) {
  const bool s5x = CurrentDevice(chip)->family == FAMILY_S5X;
  return memory == Memory::data && s5x ? Memory::code : memory;
}

int PageBytes(const Chip& chip, Memory memory) {
  const DeviceInfo* row = CurrentDevice(chip);
  return memory == Memory::code   ? row->code_mem.page_bytes
         : memory == Memory::data ? row->data_mem.page_bytes
                                  : row->user_row;
}

// The header of a page frame: the command and the page's address, high
// byte then (3-byte headers) low byte. The 89S5x header ends with the high
// byte: its pages are 256 bytes.
static unsigned PageHeader(const Chip& chip, uint8_t command, int32_t page, uint8_t* header) {
  header[0] = command;
  header[1] = static_cast<uint8_t>(page >> 8);
  header[2] = static_cast<uint8_t>(page);
  return CurrentDevice(chip)->family == FAMILY_S5X ? 2 : 3;
}

static int32_t PageStart(const Chip& chip, Memory memory, int32_t address) {
  return address & ~(PageBytes(chip, memory) - 1);
}

// The answer bytes are read with the zero bytes that clock them out.
void ReadPage(const Chip& chip, Transport& transport, int32_t address, uint8_t* bytes,
              Memory memory) {
  StopIfInterrupted();
  uint8_t frame[3 + 256];
  const unsigned length =
      PageHeader(chip, CommandsOf(memory).page_read, PageStart(chip, memory, address), frame);
  const unsigned count = static_cast<unsigned>(PageBytes(chip, memory));
  KASSERT(count <= sizeof frame - length);
  memset(frame + length, 0, count);
  transport.Command(frame, length + count, bytes, count);
}

void WriteByte(Transport& transport, int32_t address, uint8_t byte, Memory memory) {
  StopIfInterrupted();
  uint8_t command[4];
  ByteFrame(CommandsOf(memory).write, address, byte, command);
  transport.Command(command, 4, nullptr, 0);
}

// Two reads of a location just written that both give the byte written.
// Nothing else proves the write: while it runs a chip answers the byte with
// bit 7 inverted (data polling), with bit 7 toggling from read to read, or
// with the old byte, and once it is over a cell that did not take the byte
// answers its own value. Two reads tell a toggling bit 7 from the byte; a
// stale answer equal to the byte comes only from a cell that holds it.
// Both reads are made, so that each check takes the time the budget counts.
static bool ByteHolds(Transport& transport, int32_t address, uint8_t byte, Memory memory) {
  const uint8_t first = ReadByte(transport, address, memory);
  const uint8_t second = ReadByte(transport, address, memory);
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
               int32_t time_us, Memory memory) {
  const TransportPace& pace = chip.times.pace;
  uint32_t n = PollBudget(pace, time_us);
  // A budget of 0 would wrap to 2^32 checks and hang the run on a chip that
  // never finishes; ten write times bound it, with at least one check.
  if (n == 0) n = std::max<uint32_t>(PollBudget(pace, 10 * chip.times.write_wait_us), 2);
  for (;;) {
    if (--n == 0) return false;
    if (ByteHolds(transport, address, byte, memory)) return true;
  }
}

// Time in microseconds that `bits` serial bits take, rounded down, at the
// fastest rate the transport is taken to run.
static uint32_t BitsUs(const TransportPace& pace, int bits) {
  return static_cast<uint32_t>(static_cast<uint64_t>(bits) * pace.bit_cycles * 1000 /
                               pace.cycles_per_ms);
}

// What is left of a write cycle once the next `bits` bits have gone out:
// the chip looks at the next command only when those have arrived.
static uint32_t WriteCycleLeft(const Chip& chip, int bits) {
  const uint32_t covered = BitsUs(chip.times.pace, bits);
  const uint32_t cycle = static_cast<uint32_t>(chip.times.write_cycle_us);
  return cycle > covered ? cycle - covered : 0;
}

static void WaitWriteCycle(const Chip& chip, Transport& transport, int bits) {
  const uint32_t left = WriteCycleLeft(chip, bits);
  if (left != 0) transport.Wait(left);
}

// A write starts at the rising SCK edge of its last bit, whose high phase
// still follows. A read takes its address at the rising edge of its 24th bit
// and answers in the fourth byte: the two make 24 bits of the write cycle.
static const int read_address_bits = 24;
// A page byte is taken at the rising edge of its eighth bit: with the high
// phase of the byte before, 8 bits.
static const int page_byte_bits = 8;

static void CheckedWrite(Chip& chip, Transport& transport, Memory memory, int32_t address,
                         uint8_t byte);

// The write cycle is waited first: under data polling two reads during the
// write agree, and a chip that answers the old byte while busy cannot be told
// from one that is done. Once the cycle is over, a read of the byte written
// proves the write; any other answer is polled within the budget until the
// location holds the byte, and a byte that never does ends the run. A
// transport that checks its writes itself gets the write and the poll whole.
void PolledWrite(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte) {
  if (PolledWriteSkips(chip, byte)) return;
  if (transport.ChecksWrites()) return CheckedWrite(chip, transport, memory, address, byte);
  const Memory set = CommandSet(chip, memory);
  WriteByte(transport, address, byte, set);
  WaitWriteCycle(chip, transport, read_address_bits);
  CheckByteWrite(chip, transport, memory, address, byte, ReadByte(transport, address, set));
}

bool PolledWriteSkips(const Chip& chip, uint8_t byte) { return byte == 0xFF && chip.erased; }

// The same command, wait and read as PolledWrite, with the read's answer
// left to the transport's next Sync. Nothing here stops on an interrupt, so
// that no answer is left owed to a buffer that the stop would free.
void QueueByteWrite(const Chip& chip, Transport& transport, Memory memory, int32_t address,
                    uint8_t byte, uint8_t* answer) {
  const MemoryCommands& commands = CommandsOf(CommandSet(chip, memory));
  uint8_t command[4];
  ByteFrame(commands.write, address, byte, command);
  transport.Command(command, 4, nullptr, 0);
  WaitWriteCycle(chip, transport, read_address_bits);
  uint8_t read[4];
  ByteFrame(commands.read, address, 0, read);
  transport.CommandLater(read, 4, answer, 1);
}

void UncheckedWrite(Chip& chip, Transport& transport, Memory memory, int32_t address,
                    uint8_t byte) {
  if (PolledWriteSkips(chip, byte)) return;
  uint8_t command[4];
  ByteFrame(CommandsOf(CommandSet(chip, memory)).write, address, byte, command);
  StopIfInterrupted();
  transport.Command(command, 4, nullptr, 0);
  // The next write comes at the earliest after the address bits of a read.
  WaitWriteCycle(chip, transport, read_address_bits);
  ++chip.bytes_written;
}

// A write only clears bits: over an old program that was not erased, a byte
// that wants a bit set can never be written, and the run says so.
[[noreturn]] static void WriteFailed(const Chip& chip, Transport& transport, Memory memory,
                                     int32_t address, uint8_t byte) {
  if (chip.settings.progress) chip.settings.progress->Bad(address);
  const uint8_t held = ReadByte(transport, address, CommandSet(chip, memory));
  const bool needs_erase = !chip.erased && (byte & ~held) != 0;
  // The 89S8253's EEPROM erases a byte only under the running program.
  const char* const hints[3] = {"flash bits only go from 1 to 0: erase first (-e)\n",
                                "EEPROM bits only go from 1 to 0 here: erase first (-e)\n",
                                "user row bits only go from 1 to 0: erase first (-e)\n"};
  Fatal(EXIT_CHIP, "Poll: can't write byte to %s at 0x%lX\n%s", MemoryTitle(memory),
        static_cast<unsigned long>(address), needs_erase ? hints[static_cast<int>(memory)] : "");
}

// The write and its check both left to a transport that polls by itself.
static void CheckedWrite(Chip& chip, Transport& transport, Memory memory, int32_t address,
                         uint8_t byte) {
  const MemoryCommands& commands = CommandsOf(CommandSet(chip, memory));
  uint8_t write[4];
  uint8_t read[4];
  ByteFrame(commands.write, address, byte, write);
  ByteFrame(commands.read, address, 0, read);
  StopIfInterrupted();
  if (!transport.CheckedWrite(write, read, static_cast<uint32_t>(chip.times.write_cycle_us),
                              static_cast<uint32_t>(chip.times.poll_time_us))) {
    WriteFailed(chip, transport, memory, address, byte);
  }
  ++chip.bytes_written;
}

void CheckByteWrite(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte,
                    uint8_t answer) {
  if (answer != byte && !PollReady(chip, transport, address, byte, chip.times.poll_time_us,
                                   CommandSet(chip, memory))) {
    WriteFailed(chip, transport, memory, address, byte);
  }
  ++chip.bytes_written;
}

// The page of a memory in page writes: as the run set it up, else the
// chip's page.
static int32_t PageMask(const Chip& chip, Memory memory) {
  if (memory == Memory::code && chip.times.page_mode) return chip.times.page_mask;
  if (memory == Memory::data && chip.times.data_page_mode) return chip.times.data_page_mask;
  return PageBytes(chip, memory) - 1;
}

// A byte of another page first writes and checks the page held.
bool PagedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte, Memory memory) {
  KASSERT(chip.dev_id >= 0);
  const int32_t mask = PageMask(chip, memory);
  // The page buffer covers the largest page, 256 bytes.
  KASSERT(mask >= 0 && mask < int32_t(sizeof chip.page_buffer));
  bool wrote = false;
  if ((mask | address) != (mask | chip.page_addr)) {
    wrote = FlushPage(chip, transport, memory);
    memset(chip.page_buffer, 0xFF, sizeof chip.page_buffer);
    chip.page_stored.reset();
  }
  chip.page_buffer[address & mask] = byte;
  chip.page_stored.set(static_cast<size_t>(address & mask));
  chip.page_addr = address;
  return wrote;
}

// An 89S5x page takes one byte at a time: each waits the write cycle. The
// others take the whole page, then write it in one cycle.
void WritePage(const Chip& chip, Transport& transport, int32_t address, Memory memory) {
  KASSERT(chip.dev_id >= 0);
  StopIfInterrupted();
  const unsigned count = static_cast<unsigned>(PageMask(chip, memory) + 1);
  uint8_t header[3];
  const unsigned length =
      PageHeader(chip, CommandsOf(memory).page_write, address & ~int32_t(count - 1), header);
  if (chip.times.page_cycle_us != 0) {
    transport.WritePage(header, length, chip.page_buffer, count, false, 0);
    Wait(transport, static_cast<uint32_t>(chip.times.page_cycle_us));
    return;
  }
  // The chip drops a byte that arrives while the one before is written.
  transport.WritePage(header, length, chip.page_buffer, count, true,
                      WriteCycleLeft(chip, page_byte_bits));
}

// Reads back the page of the memory that holds address (a page read, or
// byte reads with --byte-reads): a byte stored in the buffer that does not
// come to read as stored ends the run with the poll message and its address.
// Only the bytes stored are compared: the 0xFF sent for the others leaves
// whatever their cells held. A byte that reads back otherwise may be the
// last one still being written, so it is polled as a byte write is.
static void CheckPage(const Chip& chip, Transport& transport, int32_t address, Memory memory) {
  const int32_t count = PageMask(chip, memory) + 1;
  const int32_t first = address & ~(count - 1);
  const Memory set = CommandSet(chip, memory);
  uint8_t read[256];
  if (chip.settings.byte_reads || !transport.PageReads() || count != PageBytes(chip, memory)) {
    for (int32_t i = 0; i < count; ++i) read[i] = ReadByte(transport, first + i, set);
  } else {
    ReadPage(chip, transport, first, read, memory);
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t byte = chip.page_buffer[i];
    if (!chip.page_stored.test(static_cast<size_t>(i)) || read[i] == byte) continue;
    if (!PollReady(chip, transport, first + i, byte, chip.times.poll_time_us, set)) {
      WriteFailed(chip, transport, memory, first + i, byte);
    }
  }
}

bool FlushPage(Chip& chip, Transport& transport, Memory memory) {
  if (chip.page_addr == -1) return false;
  WritePage(chip, transport, chip.page_addr, memory);
  CheckPage(chip, transport, chip.page_addr, memory);
  chip.bytes_written += static_cast<int32_t>(chip.page_stored.count());
  chip.page_addr = -1;
  return true;
}

uint8_t ReadFuses(Transport& transport) {
  uint8_t frame[4];
  TransferFrame(transport, read_fuse_frame, read_fuse_frame[1], frame);
  TraceFrame(3, "ReadFuses reply", frame);
  return frame[3] & 0x0F;
}

void WriteFuses(const Chip& chip, Transport& transport, uint8_t fuses) {
  uint8_t frame[4];
  TransferFrame(transport, fuse_frame, static_cast<uint8_t>(0x10 | (fuses & 0x0F)), frame);
  TraceFrame(2, "WriteFuses reply", frame);
  Wait(transport, static_cast<uint32_t>(20 * chip.times.write_wait_us));
}
