// The target chip: the device table, and the chip object that a run holds for
// the chip it works on (its device row, the timings derived once, its lock
// level and the page being written).
#pragma once

#include <bitset>
#include <cstdint>

#include "chip/memory.h"
#include "transport/transport.h"

struct MemoryInfo {
  int32_t size;           // bytes; 0 when the device has no such memory
  int32_t page_size;      // bytes per page for page mode; 0 for byte mode
  int32_t write_time_us;  // write time before scaling
  int32_t poll_mode;      // 0: write polling not available
  // Bytes of the chip's page commands (page reads, --page-write); 0 when the
  // memory has none.
  int32_t page_bytes = 0;
};

// The command sets of the family's chips.
enum CommandFamily : uint8_t {
  // 89S51/89S52: the signature's address in byte 2, the lock bits programmed
  // one at a time and read in bits 4..2 (1 = programmed), page frames with a
  // 2-byte header; no data memory, fuses or user row.
  FAMILY_S5X,
  // 89S8253, 89S2051/4051: the signature's address in byte 3, the lock bits
  // written as one mask and read in bits 2..0 (0 = programmed), page frames
  // with a 3-byte header; the data memory (EEPROM), the fuses and the user
  // row where the row has them.
  FAMILY_BYTE3,
};

struct DeviceInfo {
  const char* dev_name;   // null only in the terminating row
  uint32_t signature;     // signature bytes 0, 1, 2 in bits 23..16, 15..8, 7..0
  int32_t erase_time_us;  // chip erase time before scaling
  MemoryInfo code_mem;
  MemoryInfo data_mem;
  uint32_t flags;

  CommandFamily family = FAMILY_S5X;
  // Where the three signature bytes are read, and the bits of them that
  // name the chip.
  uint8_t signature_addresses[3] = {0, 1, 2};
  uint32_t signature_mask = 0xFFFFFF;
  SpiMode spi_mode = SPI_MODE_0;
  // A byte write's cycle before its read-back, unscaled; 0: 64 chip clocks
  // and 400 us.
  int32_t byte_cycle_us = 0;
  // A page write's cycle after its last byte, unscaled; 0: each page byte
  // waits the write time instead.
  int32_t page_cycle_us = 0;
  // The highest lock level (-l); and for FAMILY_BYTE3, byte 2 of the lock
  // command of each level (bits 2..0 = LB3 LB2 LB1, 0 = program).
  int lock_top = 3;
  uint8_t lock_modes[4] = {};
  int lock_bits = 3;     // lock bits that the read answers
  int32_t user_row = 0;  // bytes of the user signature row; 0 for none
};

// Property bits of DeviceInfo::flags.
enum DeviceFlags : uint32_t {
  untested = 0x0001,         // listed with a '*'
  hidden = 0x0008,           // left out of the device list
  locked_write_ok = 0x0020,  // a locked chip may be written without files
  has_fuses = 0x0040,        // the chip has fuses that a fuse list (-F) can name
  list_break = 0x8000,       // the device list starts a new line after it
};

extern const DeviceInfo device_table[];

const char* DeviceName(int index);
int FindDevice(const char* name);

// Where and how a chip's signature is read: the address in byte 2 or byte
// 3 of the read frame, and the three addresses.
struct SignatureForm {
  bool address_in_byte3;
  uint8_t addresses[3];
};
SignatureForm SignatureFormOf(const DeviceInfo& row);
bool SameForm(const SignatureForm& a, const SignatureForm& b);

class ProgressSink;

// What the chip layer takes from the command line.
struct ChipSettings {
  const char* chip_name = nullptr;   // the requested chip; a device table name
  bool page_write = false;           // --page-write: code memory in page writes
  int delay_factor = 2;              // the device times are scaled by factor / 2
  int osc_khz = 800;                 // the chip's oscillator; 0 when XTAL is generated
  int reset_inactive_us = 2000;      // RST inactive after the chip erase
  bool erase_counter_on = false;     // -n: the counter's two bytes lie outside the code
  bool byte_reads = false;           // --byte-reads: one read command per byte
  bool fill_data_gaps = false;       // -w+: fill the data memory's gaps with 0xFF
  bool want_polling = false;         // -wp: write polling asked for
  bool verify_all = false;           // -v+: the gaps must be blank too
  bool verify_follows = false;       // -v: each memory written is verified next
  ProgressSink* progress = nullptr;  // where the passes are shown; null: plain dots
};

// The device times of the chip in use, scaled by the delay factor, and the
// transport's pace that the write cycle and the poll budget are counted in.
struct ChipTimes {
  int32_t erase_wait_us = 0;
  int32_t write_wait_us = 0;
  int32_t poll_time_us = 0;
  int32_t write_cycle_us = 0;  // one byte write of the chip at the run's clock
  int32_t page_cycle_us = 0;   // one page write after its last byte; 0: per byte
  bool page_mode = false;      // the code memory in page writes
  int32_t page_mask = 0;
  bool data_page_mode = false;  // the data memory in page writes
  int32_t data_page_mask = 0;
  TransportPace pace = {};
};

struct Chip {
  explicit Chip(const ChipSettings& chip_settings)
      : settings(chip_settings), counter_on(chip_settings.erase_counter_on) {}

  const ChipSettings settings;
  int dev_id = -1;         // the chip identified, in device_table; -1 = unknown
  ChipTimes times;         // set once by SetupDeviceTimes
  int lock_level = -1;     // -1 before the first read, 0..3, or 255
  int32_t signature = -1;  // the last signature read, bytes 0..2 in bits 23..0; -1: none
  bool erased = false;     // erased in this run: 0xFF bytes need no write
  // The erase counter's bytes are kept out of the code memory; cleared when
  // the code uses them.
  bool counter_on;
  int32_t bytes_written = 0;
  uint8_t page_buffer[256] = {};
  std::bitset<256> page_stored;  // the positions of page_buffer that hold a byte given
  int32_t page_addr = -1;        // an address in the page held; -1 for none
};

// The row of the chip identified, or of the requested one while none is.
const DeviceInfo* CurrentDevice(const Chip& chip);
int CodeSize(const Chip& chip);
int DataSize(const Chip& chip);
// End, exclusive, of the code memory that reading, blank checking and
// verifying cover: the erase counter's bytes lie above it.
int CounterAddress(const Chip& chip);
// The row that the user named with +.
const DeviceInfo* RequestedDevice(const Chip& chip);
// Sets dev_id from a signature read in the form given (by default that of
// the 89S5x): among the rows read that way, the one named with + wins, else
// the last that matches; -1 for none.
void MatchSignature(Chip& chip, uint32_t id);
void MatchSignature(Chip& chip, uint32_t id, const SignatureForm& form);
// The size of a memory of the current chip.
int MemorySize(const Chip& chip, Memory memory);
// The memory's pages in page writes this run.
bool PageMode(const Chip& chip, Memory memory);
// Derives chip.times from the device row, the settings and the transport's
// pace. Runs once per run, once the device row is settled.
void SetupDeviceTimes(Chip& chip, const TransportPace& pace);
// The same for the transport in use: its pace, and byte mode where it has
// no page writes.
void SetupDeviceTimes(Chip& chip, const Transport& transport);
