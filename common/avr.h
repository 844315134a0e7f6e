// The target chip: the device table, chip selection and the serial
// programming commands.
#pragma once

#include <cstdint>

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
  list_break = 0x8000,       // the device list starts a new line after it
};

extern const DeviceInfo device_table[];
extern int dev_id;  // index of the chip in use; -1 = unknown

enum MemoryIndex { CODE_MEMORY = 0, DATA_MEMORY = 1 };

struct MemoryEntry {
  void (*write_byte)(int32_t address, uint8_t byte);
  const char* title;
};
extern MemoryEntry memory_table[2];
extern int cur_memory;

extern int32_t erase_wait_us;
extern int32_t write_wait_us;
extern int32_t poll_time_us;
extern int32_t write_cycle_us;  // one byte write of the chip at the run's clock
extern bool page_mode;
extern int32_t page_mask;

const char* DeviceName(int index);
int FindDevice(const char* name);
const DeviceInfo* CurrentDevice();
int CodeSize();
int DataSize();
int CounterAddress();
void MatchSignature(uint32_t id);
void SetupDeviceTimes(int factor);

// Serial programming commands, through the transport that the run driver
// opened.
class Transport;
extern Transport* current_transport;
extern int chip_lock_level;  // -1 before the first read, 0..3, or 255
extern bool adapter_on;
extern bool chip_erased;
extern int32_t bytes_written;
extern uint8_t page_buffer[256];
extern int32_t page_addr;

void TraceFrame(int level, const char* label, const uint8_t* frame);
void PgmOn();
uint32_t GetID();
// Identification and the connect and erase steps return the signature read.
uint32_t ResetAndIdentify();
uint32_t Connect();
void ReleaseAdapter();
void ChipErase();
uint32_t Erase();
// A signature of all ones or all zeros: no chip drove the line.
bool NoChipAnswered(uint32_t id);
void ReadLock();
void ShowLockState();
char Lock(char level_char);
uint8_t ReadByte(int32_t address);
// Reads the 256 bytes of the code-memory page that holds address.
void ReadPage(int32_t address, uint8_t* bytes);
void WriteByte(int32_t address, uint8_t byte);
bool ByteBusy(int32_t address, uint8_t byte);
bool PollReady(int32_t address, uint8_t byte, int32_t time_us);
void StoreByte(int32_t address, uint8_t byte);
void PolledWrite(int32_t address, uint8_t byte);
void PagedWrite(int32_t address, uint8_t byte);
void WritePage(int32_t address);
