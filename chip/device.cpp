#include "chip/device.h"

#include <algorithm>
#include <cstring>

#include "base/messages.h"

// The 89S5x rows have no data memory: its size is 0, so what works on the
// data memory (its writes, its blank check, keeping it across an erase with
// -e-) meets an empty memory with them. They are listed in byte mode, with
// their 256-byte page commands for reading and for --page-write.
//
// The 89S8253 (12 KB flash, 2 KB EEPROM, a 64-byte user row, four fuses) is
// an SPI mode-1 chip: erase 9 ms at most, a page write 4.5 ms (tSWC), a byte
// write typically under 4 ms and taken as long as a page. The 89S2051/4051
// rows hold what is known of them (signature, 32-byte pages with a 3-byte
// header, LB1 and LB2); the rest is taken at the safest: the family's
// longest times, a serial clock that suits both SPI modes, no write
// polling, fuses or user row.
// clang-format off
#define S5X_ROW(NAME, ID, CODE, WRITE_US)                                                  \
  {.dev_name = NAME, .signature = ID, .erase_time_us = 600000,                             \
   .code_mem = {.size = CODE, .page_size = 0, .write_time_us = WRITE_US,                   \
                .poll_mode = 0, .page_bytes = 256},                                        \
   .data_mem = {0, 0, 0, 0}, .flags = untested}

#define S2051_ROW(NAME, ID, CODE)                                                          \
  {.dev_name = NAME, .signature = ID, .erase_time_us = 600000,                             \
   .code_mem = {.size = CODE, .page_size = 0, .write_time_us = 2000, .poll_mode = 0,       \
                .page_bytes = 32},                                                         \
   .data_mem = {0, 0, 0, 0}, .flags = untested, .family = FAMILY_BYTE3,                    \
   .signature_addresses = {0x00, 0x01, 0x02}, .signature_mask = 0xFFFFFF,                  \
   .spi_mode = SPI_MODE_UNSURE, .byte_cycle_us = 5000, .page_cycle_us = 5000,              \
   .lock_top = 2, .lock_modes = {0xE7, 0xE6, 0xE4, 0x00}, .lock_bits = 2}

const DeviceInfo device_table[] = {
    S5X_ROW("89S51", 0x1E5106, 4096, 1000),
    S5X_ROW("89LS51", 0x1E6106, 4096, 2000),
    S5X_ROW("89S52", 0x1E5206, 8192, 1000),
    S5X_ROW("89LS52", 0x1E6206, 8192, 2000),
    {
        .dev_name = "89S8253",
        .signature = 0x1E73FF,
        .erase_time_us = 10000,
        .code_mem = {.size = 12288, .page_size = 0, .write_time_us = 4000, .poll_mode = 1,
                     .page_bytes = 64},
        .data_mem = {.size = 2048, .page_size = 0, .write_time_us = 4500, .poll_mode = 1,
                     .page_bytes = 32},
        .flags = untested | has_fuses,
        .family = FAMILY_BYTE3,
        // 30H and 31H name the chip; 32H is read for the third byte of the
        // value that is shown.
        .signature_addresses = {0x30, 0x31, 0x32},
        .signature_mask = 0xFFFF00,
        .spi_mode = SPI_MODE_1,
        .byte_cycle_us = 4500,
        .page_cycle_us = 4500,
        .lock_top = 3,
        .lock_modes = {0xE7, 0xE6, 0xE4, 0xE0},
        .lock_bits = 3,
        .user_row = 64,
    },
    S2051_ROW("89S2051", 0x1E23FF, 2048),
    S2051_ROW("89S4051", 0x1E43FF, 4096),
    {nullptr, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
};
// clang-format on

#undef S5X_ROW
#undef S2051_ROW

const char* MemoryTitle(Memory memory) {
  static const char* const titles[3] = {"CODE memory", "DATA memory", "USER row"};
  return titles[static_cast<int>(memory)];
}

const char* DeviceName(int index) { return index < 0 ? "unknown" : device_table[index].dev_name; }

int FindDevice(const char* name) {
  for (int i = 0; device_table[i].dev_name; ++i) {
    if (strcmp(device_table[i].dev_name, name) == 0) return i;
  }
  return -1;
}

SignatureForm SignatureFormOf(const DeviceInfo& row) {
  return {row.family == FAMILY_BYTE3,
          {row.signature_addresses[0], row.signature_addresses[1], row.signature_addresses[2]}};
}

bool SameForm(const SignatureForm& a, const SignatureForm& b) {
  return a.address_in_byte3 == b.address_in_byte3 &&
         memcmp(a.addresses, b.addresses, sizeof a.addresses) == 0;
}

const DeviceInfo* RequestedDevice(const Chip& chip) {
  return &device_table[FindDevice(chip.settings.chip_name)];
}

const DeviceInfo* CurrentDevice(const Chip& chip) {
  return &device_table[chip.dev_id >= 0 ? chip.dev_id : FindDevice(chip.settings.chip_name)];
}

int CodeSize(const Chip& chip) { return CurrentDevice(chip)->code_mem.size; }

int DataSize(const Chip& chip) { return CurrentDevice(chip)->data_mem.size; }

int CounterAddress(const Chip& chip) {
  const int size = CodeSize(chip);
  return size != 0 && chip.counter_on ? size - 2 : size;
}

int MemorySize(const Chip& chip, Memory memory) {
  const DeviceInfo* row = CurrentDevice(chip);
  return memory == Memory::code   ? row->code_mem.size
         : memory == Memory::data ? row->data_mem.size
                                  : row->user_row;
}

bool PageMode(const Chip& chip, Memory memory) {
  return memory == Memory::code   ? chip.times.page_mode
         : memory == Memory::data ? chip.times.data_page_mode
                                  : chip.settings.page_write;
}

void MatchSignature(Chip& chip, uint32_t id) {
  MatchSignature(chip, id, SignatureFormOf(device_table[0]));
}

void MatchSignature(Chip& chip, uint32_t id, const SignatureForm& form) {
  const char* requested = chip.settings.chip_name;
  chip.dev_id = -1;
  chip.signature = static_cast<int32_t>(id);
  for (int i = 0; device_table[i].dev_name; ++i) {
    const DeviceInfo& row = device_table[i];
    if (!SameForm(SignatureFormOf(row), form)) continue;
    if ((row.signature & row.signature_mask) != (id & row.signature_mask)) continue;
    chip.dev_id = i;
    if (requested && strcmp(requested, device_table[i].dev_name) == 0) break;
  }
}

// A byte write keeps the chip busy for 64 of its clocks and then 400 us. The
// clock is the oscillator given with -o, or the one that the transport
// generates on XTAL.
static int32_t WriteCycleUs(const DeviceInfo& row, int osc_khz, const TransportPace& pace) {
  if (row.byte_cycle_us != 0) return row.byte_cycle_us;
  const uint32_t khz = osc_khz != 0 ? static_cast<uint32_t>(osc_khz) : pace.clock_khz;
  return static_cast<int32_t>((64000 + khz - 1) / std::max<uint32_t>(khz, 1)) + 400;
}

void SetupDeviceTimes(Chip& chip, const TransportPace& pace) {
  const DeviceInfo* row = CurrentDevice(chip);
  const int factor = chip.settings.delay_factor;
  ChipTimes& times = chip.times;
  // --page-write writes the memories with the chip's page writes on devices
  // that the table lists in byte mode.
  const int32_t page_size = row->code_mem.page_size != 0 ? row->code_mem.page_size
                            : chip.settings.page_write   ? row->code_mem.page_bytes
                                                         : 0;
  times.page_mode = page_size != 0;
  times.page_mask = page_size != 0 ? page_size - 1 : 0;
  if (times.page_mode) Trace(1, "\t%% use page mode, page size %d\n", page_size);
  const int32_t data_page = chip.settings.page_write ? row->data_mem.page_bytes : 0;
  times.data_page_mode = data_page != 0 && row->data_mem.size != 0;
  times.data_page_mask = data_page != 0 ? data_page - 1 : 0;
  times.page_cycle_us = row->page_cycle_us * factor / 2;
  times.pace = pace;
  times.poll_time_us = row->data_mem.write_time_us * factor / 2;
  times.write_cycle_us = WriteCycleUs(*row, chip.settings.osc_khz, pace) * factor / 2;
  times.write_wait_us = row->code_mem.write_time_us * factor / 2;
  times.erase_wait_us = row->erase_time_us * factor / 2;
}

void SetupDeviceTimes(Chip& chip, const Transport& transport) {
  SetupDeviceTimes(chip, transport.Pace());
  if ((chip.times.page_mode || chip.times.data_page_mode) && !transport.PageWrites()) {
    Trace(1, "\t%% the transport takes no page frames: byte mode\n");
    chip.times.page_mode = false;
    chip.times.page_mask = 0;
    chip.times.data_page_mode = false;
    chip.times.data_page_mask = 0;
  }
}
