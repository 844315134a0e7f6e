// The target chip: the device table, and the chip object that a run holds for
// the chip it works on (its device row, the timings derived once, its lock
// level and the page being written).
#pragma once

#include <bitset>
#include <cstdint>

#include "adapter/transport.h"

struct MemoryInfo {
  int32_t size;           // bytes; 0 when the device has no such memory
  int32_t page_size;      // bytes per page for page mode; 0 for byte mode
  int32_t write_time_us;  // write time before scaling
  int32_t poll_mode;      // 0: write polling not available
};

struct DeviceInfo {
  const char* dev_name;   // null only in the terminating row
  uint32_t signature;     // signature bytes 0, 1, 2 in bits 23..16, 15..8, 7..0
  int32_t erase_time_us;  // chip erase time before scaling
  MemoryInfo code_mem;
  MemoryInfo data_mem;
  uint32_t flags;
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

enum MemoryIndex { CODE_MEMORY = 0, DATA_MEMORY = 1 };

// "CODE memory" and "DATA memory", by MemoryIndex.
extern const char* const memory_titles[2];

const char* DeviceName(int index);
int FindDevice(const char* name);

// What the chip layer takes from the command line.
struct ChipSettings {
  const char* chip_name = nullptr;  // the requested chip; a device table name
  bool page_write = false;          // --page-write: code memory in page writes
  int delay_factor = 2;             // the device times are scaled by factor / 2
  int osc_khz = 800;                // the chip's oscillator; 0 when XTAL is generated
  int reset_inactive_us = 2000;     // RST inactive after the chip erase
  bool erase_counter_on = false;    // -n: the counter's two bytes lie outside the code
  bool byte_reads = false;          // --byte-reads: one read command per byte
  bool fill_data_gaps = false;      // -w+: fill the data memory's gaps with 0xFF
  bool want_polling = false;        // -wp: write polling asked for
  bool verify_all = false;          // -v+: the gaps must be blank too
  bool verify_follows = false;      // -v: each memory written is verified next
};

// The device times of the chip in use, scaled by the delay factor, and the
// transport's pace that the write cycle and the poll budget are counted in.
struct ChipTimes {
  int32_t erase_wait_us = 0;
  int32_t write_wait_us = 0;
  int32_t poll_time_us = 0;
  int32_t write_cycle_us = 0;  // one byte write of the chip at the run's clock
  bool page_mode = false;
  int32_t page_mask = 0;
  TransportPace pace = {};
};

struct Chip {
  explicit Chip(const ChipSettings& chip_settings)
      : settings(chip_settings), counter_on(chip_settings.erase_counter_on) {}

  const ChipSettings settings;
  int dev_id = -1;          // the chip identified, in device_table; -1 = unknown
  ChipTimes times;          // set once by SetupDeviceTimes
  int lock_level = -1;      // -1 before the first read, 0..3, or 255
  bool erased = false;      // erased in this run: 0xFF bytes need no write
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
void MatchSignature(Chip& chip, uint32_t id);
// Derives chip.times from the device row, the settings and the transport's
// pace. Runs once per run, once the device row is settled.
void SetupDeviceTimes(Chip& chip, const TransportPace& pace);
