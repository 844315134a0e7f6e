#include "common/avr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapter/transport.h"
#include "platform/signals.h"
#include "common/avrio.h"
#include "base/messages.h"
#include "base/settings.h"

Transport* current_transport = nullptr;

static Transport& T() { return *current_transport; }
static void SpiSend(uint8_t byte) { T().Send(&byte, 1); }
static uint8_t SpiByte(uint8_t byte) {
  T().Transfer(&byte, 1);
  return byte;
}

// ---------------------------------------------------------------------------
// Device table and chip selection

const DeviceInfo device_table[] = {
    // name      signature erase_us  code: size page write poll  data: size page write poll  flags
    {"89S51", 0x1E5106, 600000, {4096, 0, 1000, 0}, {0, 0, 0, 0}, untested},
    {"89LS51", 0x1E6106, 600000, {4096, 0, 2000, 0}, {0, 0, 0, 0}, untested},
    {"89S52", 0x1E5206, 600000, {8192, 0, 1000, 0}, {0, 0, 0, 0}, untested},
    {"89LS52", 0x1E6206, 600000, {8192, 0, 2000, 0}, {0, 0, 0, 0}, untested},
    {nullptr, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
};

int dev_id = -1;

MemoryEntry memory_table[2] = {
    {PolledWrite, "CODE memory"},
    {PolledWrite, "DATA memory"},
};
int cur_memory = 0;

int32_t erase_wait_us = 0;
int32_t write_wait_us = 0;
int32_t poll_time_us = 0;
int32_t write_cycle_us = 0;
bool page_mode = false;
int32_t page_mask = 0;

const char* DeviceName(int index) { return index < 0 ? "unknown" : device_table[index].dev_name; }

int FindDevice(const char* name) {
  for (int i = 0; device_table[i].dev_name; ++i) {
    if (strcmp(device_table[i].dev_name, name) == 0) return i;
  }
  return -1;
}

const DeviceInfo* CurrentDevice() {
  return &device_table[dev_id >= 0 ? dev_id : FindDevice(chip_name)];
}

int CodeSize() { return CurrentDevice()->code_mem.size; }

int DataSize() { return CurrentDevice()->data_mem.size; }

int CounterAddress() {
  const int size = CodeSize();
  return size != 0 && erase_counter_on ? size - 2 : size;
}

void MatchSignature(uint32_t id) {
  dev_id = -1;
  for (int i = 0; device_table[i].dev_name; ++i) {
    if (device_table[i].signature != id) continue;
    dev_id = i;
    if (chip_name && strcmp(chip_name, device_table[i].dev_name) == 0) break;
  }
}

// A byte write keeps the chip busy for 64 of its clocks and then 400 us. The
// clock is the oscillator given with -o, or the one generated on XTAL, which
// makes one period of two port writes.
static int32_t WriteCycleUs() {
  const uint32_t khz = osc_khz != 0 ? static_cast<uint32_t>(osc_khz) : T().Pace().clock_khz;
  return static_cast<int32_t>((64000 + khz - 1) / std::max<uint32_t>(khz, 1)) + 400;
}

void SetupDeviceTimes(int factor) {
  const DeviceInfo* row = CurrentDevice();
  erase_wait_us = row->erase_time_us;
  // --page-write writes the code memory with the chip's 256-byte page write
  // on devices that the table lists in byte mode.
  const int32_t page_size = row->code_mem.page_size != 0 ? row->code_mem.page_size
                            : page_write                 ? 256
                                                         : 0;
  if (page_size != 0) {
    page_mode = true;
    page_mask = page_size - 1;
    memory_table[CODE_MEMORY].write_byte = PagedWrite;
    Trace(1, "\t%% use page mode, page size %d\n", page_size);
  } else {
    page_mode = false;
    memory_table[CODE_MEMORY].write_byte = PolledWrite;
  }
  write_wait_us = row->code_mem.write_time_us;
  poll_time_us = row->data_mem.write_time_us;
  memory_table[DATA_MEMORY].write_byte = PolledWrite;
  poll_time_us = poll_time_us * factor / 2;
  write_cycle_us = WriteCycleUs() * factor / 2;
  write_wait_us = write_wait_us * factor / 2;
  erase_wait_us = erase_wait_us * factor / 2;
}

// ---------------------------------------------------------------------------
// Serial programming commands

int chip_lock_level = -1;
bool adapter_on = false;
bool chip_erased = false;
int32_t bytes_written = 0;
uint8_t page_buffer[256];
int32_t page_addr = -1;

// Delayus in slices of 10 ms, so that a long wait (the erase takes up to 3 s)
// still reacts to an interrupt.
static void Wait(uint32_t us) {
  const uint32_t slice_us = 10000;
  StopIfInterrupted();
  while (us > slice_us) {
    T().Wait(slice_us);
    us -= slice_us;
    StopIfInterrupted();
  }
  T().Wait(us);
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
static void TransferFrame(const uint8_t* template_frame, uint8_t byte2, uint8_t* frame) {
  memcpy(frame, template_frame, 4);
  frame[1] = byte2;
  StopIfInterrupted();
  T().Transfer(frame, 4);
}

// Cleared first, so that a Fatal met while switching off (a failing port)
// ends the run instead of switching off again and again. Connect registers
// it as a release, so Fatal, an interrupt and the end of the run call it.
void ReleaseAdapter() {
  if (!adapter_on) return;
  adapter_on = false;
  T().Off();
}

void TraceFrame(int level, const char* label, const uint8_t* frame) {
  Trace(level, "\t%% %s  0x%02X%02X%02X%02X\n", label, frame[0], frame[1], frame[2], frame[3]);
}

void PgmOn() {
  uint8_t frame[4];
  TransferFrame(pgm_on_frame, pgm_on_frame[1], frame);
  TraceFrame(2, "PgmOn reply", frame);
}

uint32_t GetID() {
  uint32_t id = 0;
  for (uint8_t k = 0; k < 3; ++k) {
    uint8_t frame[4];
    TransferFrame(signature_frame, k, frame);
    TraceFrame(1, "GetID reply", frame);
    id = (id << 8) | frame[3];
  }
  return id;
}

bool NoChipAnswered(uint32_t id) { return id == 0xFFFFFF || id == 0x000000; }

// All ones: nothing drives MISO. All zeros: the line is held low, as by a
// chip in reset or without a clock. Either way no chip answered, which the
// specified report leaves the user to guess.
static void ReportNoAnswer(uint32_t id) {
  printf("No chip answers: the signature reads all %s. Check the cable (-a), the target's power "
         "(-ap), the crystal (-o, or -o0 to have kestrel drive XTAL) and the reset polarity "
         "(-ar).\n",
         id == 0 ? "zeros" : "ones");
}

uint32_t ResetAndIdentify() {
  Trace(1, "\t%% Reset\n");
  Wait(100000);
  T().ResetPulse(0);
  Wait(100000);
  PgmOn();
  const uint32_t id = GetID();
  Trace(1, "\t%% Read ID: 0x%06lX\n", static_cast<unsigned long>(id));
  MatchSignature(id);
  if (NoChipAnswered(id)) ReportNoAnswer(id);
  fputs("Device connected, ", stdout);
  if (dev_id != -1) {
    printf("%s detected\n", DeviceName(dev_id));
  } else {
    printf("but not recognised, ID: 0x%06lX%s\n", static_cast<unsigned long>(id),
           id == 0x000102 ? " (looks as protected)" : " ");
  }
  return id;
}

uint32_t Connect() {
  CatchStopSignals();
  T().On();
  adapter_on = true;
  RegisterRelease(ReleaseAdapter);
  // The newest release runs first: from then on no signal cuts the others short.
  RegisterRelease(HoldStopSignals);
  const uint32_t id = ResetAndIdentify();
  ReadLock();
  ShowLockState();
  return id;
}

void ChipErase() {
  uint8_t frame[4];
  TransferFrame(erase_frame, erase_frame[1], frame);
  TraceFrame(2, "Erase reply", frame);
  Wait(static_cast<uint32_t>(erase_wait_us));
  T().ResetPulse(static_cast<uint32_t>(reset_inactive_us));
}

uint32_t Erase() {
  ChipErase();
  puts("Device erased");
  const uint32_t id = ResetAndIdentify();
  ReadLock();
  ShowLockState();
  chip_erased = true;
  return id;
}

void ReadLock() {
  uint8_t frame[4];
  memcpy(frame, read_lock_frame, 4);
  TraceFrame(3, "ReadLock command", frame);
  StopIfInterrupted();
  T().Transfer(frame, 4);
  TraceFrame(3, "ReadLock reply  ", frame);
  chip_lock_level = lock_levels[(frame[3] >> 2) & 7];
}

void ShowLockState() {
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
static char LevelChar() {
  return chip_lock_level >= 0 && chip_lock_level <= 3 ? static_cast<char>('0' + chip_lock_level)
                                                      : '?';
}

char Lock(char level_char) {
  KASSERT(dev_id >= 0);
  const int target = static_cast<uint8_t>(level_char - '0');
  ReadLock();
  if (target <= chip_lock_level) {
    Trace(0, "chip already locked to level %d\n", chip_lock_level);
    return LevelChar();
  }
  int n;
  do {
    n = chip_lock_level + 1;
    uint8_t frame[4];
    memcpy(frame, lock_frame, 4);
    frame[1] = static_cast<uint8_t>(0xE0 | n);
    TraceFrame(3, "Lock command", frame);
    StopIfInterrupted();
    T().Transfer(frame, 4);
    TraceFrame(2, "Lock reply  ", frame);
    Wait(static_cast<uint32_t>(20 * write_wait_us));
    ReadLock();
    if (chip_lock_level != n) {
      Trace(0, "cant set lock bit %d\n", n);
      break;
    }
    Trace(3, "lock bit %d programmed\n", n);
  } while (n < target);
  return LevelChar();
}

uint8_t ReadByte(int32_t address) {
  StopIfInterrupted();
  SpiSend(0x20);
  SpiSend(static_cast<uint8_t>(address >> 8));
  SpiSend(static_cast<uint8_t>(address));
  return SpiByte(0);
}

void ReadPage(int32_t address, uint8_t* bytes) {
  StopIfInterrupted();
  SpiSend(0x30);
  SpiSend(static_cast<uint8_t>(address >> 8));
  for (int i = 0; i < 256; ++i) bytes[i] = SpiByte(0);
}

void WriteByte(int32_t address, uint8_t byte) {
  StopIfInterrupted();
  SpiSend(0x40);
  SpiSend(static_cast<uint8_t>(address >> 8));
  SpiSend(static_cast<uint8_t>(address));
  SpiSend(byte);
}

// Two reads of a location just written. While the write runs, a chip answers
// the byte with bit 7 inverted (data polling) or with bit 7 toggling from read
// to read; either means busy. Two reads of the byte written, or two equal
// reads of some other value (a cell that did not take it), mean the write is
// over; the verify tells the second case.
bool ByteBusy(int32_t address, uint8_t byte) {
  const uint8_t first = ReadByte(address);
  const uint8_t second = ReadByte(address);
  const uint8_t polling = static_cast<uint8_t>(byte ^ 0x80);
  return ((first ^ second) & 0x80) != 0 || first == polling || second == polling;
}

// Checks of a location allowed for time_us, counted in commands at the
// assumed port speed.
static uint32_t PollBudget(int32_t time_us) {
  const TransportPace pace = T().Pace();
  return static_cast<uint32_t>(time_us) * pace.cycles_per_ms / (pace.command_cycles * 128);
}

bool PollReady(int32_t address, uint8_t byte, int32_t time_us) {
  uint32_t n = PollBudget(time_us);
  // A budget of 0 would wrap to 2^32 checks and hang the run on a chip that
  // never finishes; ten write times bound it, with at least one check.
  if (n == 0) n = std::max<uint32_t>(PollBudget(10 * write_wait_us), 2);
  for (;;) {
    if (--n == 0) return false;
    if (!ByteBusy(address, byte)) return true;
  }
}

void StoreByte(int32_t address, uint8_t byte) {
  memory_table[cur_memory].write_byte(address, byte);
}

// Time in microseconds that `bits` serial bits take on the port, rounded
// down, at the fastest rate the port is taken to run.
static uint32_t BitsUs(int bits) {
  const TransportPace pace = T().Pace();
  return static_cast<uint32_t>(static_cast<uint64_t>(bits) * pace.bit_cycles * 1000 /
                               pace.cycles_per_ms);
}

// Waits what is left of a write cycle once the next `bits` bits have gone
// out: the chip looks at the next command only when those have arrived.
static void WaitWriteCycle(int bits) {
  const uint32_t covered = BitsUs(bits);
  const uint32_t cycle = static_cast<uint32_t>(write_cycle_us);
  if (cycle > covered) T().Wait(cycle - covered);
}

// A write starts at the rising SCK edge of its last bit, whose high phase
// still follows. A read takes its address at the rising edge of its 24th bit
// and answers in the fourth byte: the two make 24 bits of the write cycle.
static const int read_address_bits = 24;
// A page byte is taken at the rising edge of its eighth bit: with the high
// phase of the byte before, 8 bits.
static const int page_byte_bits = 8;

// The write cycle is waited first: under data polling two reads during the
// write agree, and a chip that answers the old byte while busy cannot be
// polled at all. A read of the byte written then ends it; anything else is
// polled within the budget.
void PolledWrite(int32_t address, uint8_t byte) {
  if (byte == 0xFF && chip_erased) return;
  WriteByte(address, byte);
  WaitWriteCycle(read_address_bits);
  if (ReadByte(address) != byte && !PollReady(address, byte, poll_time_us)) {
    Fatal(EXIT_CHIP, "Poll: can't write byte to %s at 0x%lX\n", memory_table[cur_memory].title,
          static_cast<unsigned long>(address));
  }
  ++bytes_written;
}

void PagedWrite(int32_t address, uint8_t byte) {
  KASSERT(dev_id >= 0);
  // The page buffer and the page command cover 256 bytes.
  KASSERT(page_mask == 0xFF);
  if ((page_mask | address) != (page_mask | page_addr)) {
    if (page_addr != -1) WritePage(page_addr);
    memset(page_buffer, 0xFF, sizeof page_buffer);
  }
  page_buffer[address & page_mask] = byte;
  page_addr = address;
}

void WritePage(int32_t address) {
  KASSERT(dev_id >= 0);
  StopIfInterrupted();
  SpiSend(0x50);
  SpiSend(static_cast<uint8_t>(address >> 8));
  for (uint8_t byte : page_buffer) {
    SpiSend(byte);
    // The chip drops a byte that arrives while the one before is written.
    WaitWriteCycle(page_byte_bits);
  }
}
