#include "common/avr.h"

#include <cstring>

#include "adapter/adapters.h"
#include "common/avrio.h"
#include "programmer/messages.h"
#include "programmer/settings.h"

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

void SetupDeviceTimes(int factor) {
  const DeviceInfo* row = CurrentDevice();
  erase_wait_us = row->erase_time_us;
  if (row->code_mem.page_size != 0) {
    page_mode = true;
    page_mask = row->code_mem.page_size - 1;
    memory_table[CODE_MEMORY].write_byte = PagedWrite;
    Trace(1, "\t%% use page mode, page size %d\n", row->code_mem.page_size);
  } else {
    page_mode = false;
    memory_table[CODE_MEMORY].write_byte = PolledWrite;
  }
  write_wait_us = row->code_mem.write_time_us;
  poll_time_us = row->data_mem.write_time_us;
  memory_table[DATA_MEMORY].write_byte = PolledWrite;
  poll_time_us = poll_time_us * factor / 2;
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

[[noreturn]] static void NotYet(const char* what) {
  Fatal(EXIT_SETTINGS, "%s is not available yet\n", what);
}

void ReleaseAdapter() {
  if (adapter_on) AdapterOff();
}

void TraceFrame(int, const char*, const uint8_t*) { NotYet("TraceFrame"); }
void PgmOn() { NotYet("PgmOn"); }
uint32_t GetID() { NotYet("GetID"); }
void ResetAndIdentify() { NotYet("ResetAndIdentify"); }
void Connect() { NotYet("Connecting to the chip"); }
void ChipErase() { NotYet("ChipErase"); }
void Erase() { NotYet("Erasing the chip"); }
void ReadLock() { NotYet("ReadLock"); }
void ShowLockState() { NotYet("ShowLockState"); }
char Lock(char) { NotYet("Locking the chip"); }
uint8_t ReadByte(int32_t) { NotYet("ReadByte"); }
void WriteByte(int32_t, uint8_t) { NotYet("WriteByte"); }
bool ByteBusy(int32_t) { NotYet("ByteBusy"); }
bool PollReady(int32_t, int32_t) { NotYet("PollReady"); }
void StoreByte(int32_t, uint8_t) { NotYet("StoreByte"); }
void PolledWrite(int32_t, uint8_t) { NotYet("PolledWrite"); }
void PagedWrite(int32_t, uint8_t) { NotYet("PagedWrite"); }
void WritePage(int32_t) { NotYet("WritePage"); }
