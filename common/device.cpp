#include "common/device.h"

#include <algorithm>
#include <cstring>

#include "base/messages.h"

// None of the four chips has a data memory: its size is 0 in every row, so
// what works on the data memory (its writes, its blank check, keeping it
// across an erase with -e+) meets an empty memory with these chips. Those
// paths stay, with their messages, for the rows that the table may gain.
const DeviceInfo device_table[] = {
    // name      signature erase_us  code: size page write poll  data: size page write poll  flags
    {"89S51", 0x1E5106, 600000, {4096, 0, 1000, 0}, {0, 0, 0, 0}, untested},
    {"89LS51", 0x1E6106, 600000, {4096, 0, 2000, 0}, {0, 0, 0, 0}, untested},
    {"89S52", 0x1E5206, 600000, {8192, 0, 1000, 0}, {0, 0, 0, 0}, untested},
    {"89LS52", 0x1E6206, 600000, {8192, 0, 2000, 0}, {0, 0, 0, 0}, untested},
    {nullptr, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
};

const char* const memory_titles[2] = {"CODE memory", "DATA memory"};

const char* DeviceName(int index) { return index < 0 ? "unknown" : device_table[index].dev_name; }

int FindDevice(const char* name) {
  for (int i = 0; device_table[i].dev_name; ++i) {
    if (strcmp(device_table[i].dev_name, name) == 0) return i;
  }
  return -1;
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

void MatchSignature(Chip& chip, uint32_t id) {
  const char* requested = chip.settings.chip_name;
  chip.dev_id = -1;
  chip.signature = static_cast<int32_t>(id);
  for (int i = 0; device_table[i].dev_name; ++i) {
    if (device_table[i].signature != id) continue;
    chip.dev_id = i;
    if (requested && strcmp(requested, device_table[i].dev_name) == 0) break;
  }
}

// A byte write keeps the chip busy for 64 of its clocks and then 400 us. The
// clock is the oscillator given with -o, or the one that the transport
// generates on XTAL.
static int32_t WriteCycleUs(int osc_khz, const TransportPace& pace) {
  const uint32_t khz = osc_khz != 0 ? static_cast<uint32_t>(osc_khz) : pace.clock_khz;
  return static_cast<int32_t>((64000 + khz - 1) / std::max<uint32_t>(khz, 1)) + 400;
}

void SetupDeviceTimes(Chip& chip, const TransportPace& pace) {
  const DeviceInfo* row = CurrentDevice(chip);
  const int factor = chip.settings.delay_factor;
  ChipTimes& times = chip.times;
  // --page-write writes the code memory with the chip's 256-byte page write
  // on devices that the table lists in byte mode.
  const int32_t page_size = row->code_mem.page_size != 0 ? row->code_mem.page_size
                            : chip.settings.page_write   ? 256
                                                         : 0;
  times.page_mode = page_size != 0;
  times.page_mask = page_size != 0 ? page_size - 1 : 0;
  if (times.page_mode) Trace(1, "\t%% use page mode, page size %d\n", page_size);
  times.pace = pace;
  times.poll_time_us = row->data_mem.write_time_us * factor / 2;
  times.write_cycle_us = WriteCycleUs(chip.settings.osc_khz, pace) * factor / 2;
  times.write_wait_us = row->code_mem.write_time_us * factor / 2;
  times.erase_wait_us = row->erase_time_us * factor / 2;
}

void SetupDeviceTimes(Chip& chip, const Transport& transport) {
  SetupDeviceTimes(chip, transport.Pace());
  if (chip.times.page_mode && !transport.PageFrames()) {
    Trace(1, "\t%% the transport takes no page frames: byte mode\n");
    chip.times.page_mode = false;
    chip.times.page_mask = 0;
  }
}
