// A simulated ftd2xx.dll: the D2XX functions that kestrel calls, serving
// simulated FTDI chips in synchronous bit-bang mode with the simulator's chip
// on their data lines, in real time. The Windows twin of the stand-in
// libftdi1 (tools/ftdi-shim), read from the same environment variables:
//
// KESTREL_FTDI_DEVICES  the chips, VID:PID:SERIAL in hex, comma-separated
//                       (default one FT232R, 0403:6001:KS000001; empty: none).
//                       A two- or four-channel chip is listed once a channel,
//                       its serial number and description ending in A, B...
// KESTREL_FTDI_SIM      the state file of the target; written back when the
//                       chip is closed or the program ends (none: opening fails)
// KESTREL_FTDI_WIRING   SIGNAL=LINE pairs (default
//                       "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4"; '~' inverts a line)
// KESTREL_FTDI_LATENCY_US    each round trip (default 1000, 125 on high speed)
// KESTREL_FTDI_CLOCK_FACTOR  states that many times faster than 16 x baud
// KESTREL_FTDI_FAIL     "access" (opening is refused), "transfer:N" (the chip
//                       is unplugged at the N-th write)
// The latency timer takes 2 to 255 ms, as the driver's guide gives it.
//
// Synchronous bit-bang as the data sheet tells it: each byte written first
// samples the pins, then drives the outputs; the read stream is one byte
// behind; the pins hold their value between writes. The samples of a write
// show in the receive queue one latency after it.
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/simstatefile.h"
#include "sim/simchip.h"
#include "sim/simtarget.h"

namespace {

using FtStatus = ULONG;
constexpr FtStatus FT_OK = 0;
constexpr FtStatus FT_INVALID_HANDLE = 1;
constexpr FtStatus FT_DEVICE_NOT_FOUND = 2;
constexpr FtStatus FT_DEVICE_NOT_OPENED = 3;
constexpr FtStatus FT_IO_ERROR = 4;
constexpr FtStatus FT_INVALID_BAUD_RATE = 7;
constexpr FtStatus FT_INVALID_PARAMETER = 6;

constexpr DWORD OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD OPEN_BY_LOCATION = 4;
constexpr DWORD FLAG_HISPEED = 2;
constexpr UCHAR MODE_SYNC_BITBANG = 0x04;

// One channel of a chip on the bus, as the driver lists it.
struct Entry {
  uint16_t vendor;
  uint16_t product;
  std::string serial;
  std::string description;
  DWORD location;
};

struct Wire {
  uint8_t chip_pin;
  int line;
  bool inverted;
};

struct Sim {
  std::vector<Entry> entries;
  std::vector<Wire> wires;
  int miso_line = -1;
  bool miso_inverted = false;
  std::string fail;
  long fail_write = 0;
  long writes = 0;
  bool unplugged = false;

  bool open = false;
  SimState* state = nullptr;
  SimChip* chip = nullptr;
  std::string state_path;
  int state_fd = -1;

  uint8_t mask = 0;
  uint8_t latch = 0;
  uint8_t chip_pins = 0;
  unsigned baud = 9600;
  unsigned clock_factor = 1;
  bool bitbang = false;
  uint64_t start_ns = 0;
  uint64_t busy_until = 0;
  uint64_t latency_ns = 0;
  uint64_t reply_at = 0;
  std::deque<uint8_t> samples;
};

Sim sim;
void* const HANDLE_VALUE = &sim;

bool HighSpeed(uint16_t product) {
  return product == 0x6010 || product == 0x6011 || product == 0x6014;
}

int Channels(uint16_t product) { return product == 0x6010 ? 2 : product == 0x6011 ? 4 : 1; }

std::string Environment(const char* name, const char* otherwise) {
  const char* value = getenv(name);
  return value ? value : otherwise;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

void ParseWiring(const std::string& text) {
  struct Name {
    const char* name;
    uint8_t pin;
  };
  static const Name names[] = {{"SCK", PIN_SCK}, {"MOSI", PIN_MOSI}, {"RST", PIN_RST},
                               {"XTAL", PIN_XTAL1}, {"MISO", 0}};
  sim.wires.clear();
  sim.miso_line = -1;
  for (const std::string& pair : Fields(text)) {
    const size_t equals = pair.find('=');
    const std::string signal = pair.substr(0, equals);
    std::string line = equals == std::string::npos ? "" : pair.substr(equals + 1);
    const bool inverted = !line.empty() && line[0] == '~';
    if (inverted) line.erase(0, 1);
    for (const Name& name : names) {
      if (signal != name.name || line.empty()) continue;
      if (name.pin == 0) {
        sim.miso_line = atoi(line.c_str());
        sim.miso_inverted = inverted;
      } else {
        sim.wires.push_back({name.pin, atoi(line.c_str()), inverted});
      }
    }
  }
}

void ParseDevices(const std::string& text) {
  sim.entries.clear();
  for (const std::string& device : Fields(text)) {
    unsigned vendor, product;
    char serial[15] = "";
    if (sscanf(device.c_str(), "%x:%x:%13s", &vendor, &product, serial) < 2) continue;
    const int channels = Channels(static_cast<uint16_t>(product));
    for (int c = 0; c < channels; ++c) {
      std::string name = HighSpeed(static_cast<uint16_t>(product)) ? "Dual RS232-HS"
                                                                   : "FT232R USB UART";
      std::string channel_serial = serial;
      if (channels > 1) {
        name += std::string(" ") + char('A' + c);
        if (!channel_serial.empty()) channel_serial += char('A' + c);
      }
      sim.entries.push_back({uint16_t(vendor), uint16_t(product), channel_serial, name,
                             DWORD(sim.entries.size() + 1)});
    }
  }
}

// Reads the bus and its faults from the environment while no chip is open.
void Load() {
  if (sim.open) return;
  sim.writes = 0;
  sim.unplugged = false;
  ParseDevices(Environment("KESTREL_FTDI_DEVICES", "0403:6001:KS000001"));
  ParseWiring(Environment("KESTREL_FTDI_WIRING", "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4"));
  const int factor = atoi(Environment("KESTREL_FTDI_CLOCK_FACTOR", "1").c_str());
  sim.clock_factor = factor > 0 ? unsigned(factor) : 1;
  sim.fail = Environment("KESTREL_FTDI_FAIL", "");
  sim.fail_write = sim.fail.rfind("transfer:", 0) == 0 ? atol(sim.fail.c_str() + 9) : 0;
}

void Save() {
  if (!sim.chip) return;
  if (sim.state->chip != SIM_CHIP_NONE) {
    memcpy(sim.state->flash, sim.chip->Flash(), sim.state->CodeSize());
  }
  sim.state->lock = sim.chip->LockLevel();
  std::string error;
  if (!SimSaveStateFile(sim.state_path, sim.state_fd, *sim.state, &error)) {
    fprintf(stderr, "simulated ftd2xx.dll: %s: %s\n", sim.state_path.c_str(), error.c_str());
  }
  close(sim.state_fd);
  sim.state_fd = -1;
  delete sim.chip;
  delete sim.state;
  sim.chip = nullptr;
  sim.state = nullptr;
}

FtStatus OpenEntry(const Entry& entry) {
  if (sim.fail == "access" || sim.open) return FT_DEVICE_NOT_OPENED;
  const std::string path = Environment("KESTREL_FTDI_SIM", "");
  if (path.empty()) return FT_DEVICE_NOT_OPENED;
  sim.state = new SimState;
  bool timed_out;
  std::string error;
  if (!SimLockStateFile(path, &sim.state_fd, &timed_out, &error) ||
      !SimLoadStateFile(sim.state_fd, sim.state, &error)) {
    fprintf(stderr, "simulated ftd2xx.dll: %s: %s\n", path.c_str(), error.c_str());
    if (sim.state_fd >= 0) close(sim.state_fd);
    sim.state_fd = -1;
    delete sim.state;
    sim.state = nullptr;
    return FT_DEVICE_NOT_OPENED;
  }
  sim.state_path = path;
  sim.chip = new SimChip(SimChipSetupOf(*sim.state));
  if (sim.state->chip != SIM_CHIP_NONE) {
    memcpy(sim.chip->Flash(), sim.state->flash, sim.state->CodeSize());
  }
  const std::string latency = Environment("KESTREL_FTDI_LATENCY_US", "");
  sim.latency_ns = !latency.empty() ? strtoull(latency.c_str(), nullptr, 10) * 1000
                                    : (HighSpeed(entry.product) ? 125000 : 1000000);
  sim.open = true;
  sim.mask = 0;
  sim.latch = 0;
  sim.bitbang = false;
  sim.samples.clear();
  sim.start_ns = MonotonicClockNs();
  sim.busy_until = 0;
  sim.reply_at = 0;
  sim.chip_pins = PIN_VCC;
  sim.chip->SetPins(sim.chip_pins, 0);
  return FT_OK;
}

// The levels of the data lines now: outputs as driven, MISO from the chip,
// the rest pulled up.
uint8_t Pins() {
  uint8_t pins = static_cast<uint8_t>((sim.latch & sim.mask) | ~sim.mask);
  if (sim.miso_line >= 0 && !(sim.mask & (1u << sim.miso_line))) {
    const bool level = sim.chip->Miso() != sim.miso_inverted;
    pins = static_cast<uint8_t>((pins & ~(1u << sim.miso_line)) | (level << sim.miso_line));
  }
  return pins;
}

// The target's chip sees the driven lines; an undriven line reaches it low.
void DriveChip(uint64_t now_ns) {
  uint8_t chip_pins = PIN_VCC;
  const uint8_t driven = sim.latch & sim.mask;
  for (const Wire& wire : sim.wires) {
    if (!(sim.mask & (1u << wire.line))) continue;
    if (((driven >> wire.line) & 1) != wire.inverted) chip_pins |= wire.chip_pin;
  }
  if (chip_pins != sim.chip_pins) {
    sim.chip_pins = chip_pins;
    sim.chip->SetPins(chip_pins, now_ns);
  }
}

uint64_t StateNs() { return 1000000000ull / (16ull * sim.baud * sim.clock_factor); }

FtStatus WriteStates(const UCHAR* buffer, DWORD count) {
  ++sim.writes;
  if (sim.fail_write && sim.writes >= sim.fail_write) sim.unplugged = true;
  if (sim.unplugged) return FT_IO_ERROR;
  const uint64_t now = MonotonicClockNs();
  uint64_t t = std::max(now - sim.start_ns, sim.busy_until);
  const uint64_t state_ns = StateNs();
  for (DWORD i = 0; i < count; ++i, t += state_ns) {
    // No state before the real time: where serving the states is slower than
    // their clock, the chip sees them as slowly as the program does.
    t = std::max(t, MonotonicClockNs() - sim.start_ns);
    if (sim.bitbang) sim.samples.push_back(Pins());
    sim.latch = buffer[i];
    DriveChip(t);
  }
  sim.busy_until = t;
  sim.reply_at = std::max(now + sim.latency_ns, sim.start_ns + t);
  return FT_OK;
}

// A handle that is not the open chip's, or a chip that is gone.
FtStatus Check(void* handle) {
  if (handle != HANDLE_VALUE || !sim.open) return FT_INVALID_HANDLE;
  return sim.unplugged ? FT_IO_ERROR : FT_OK;
}

}  // namespace

extern "C" {

__declspec(dllexport) FtStatus WINAPI FT_CreateDeviceInfoList(DWORD* count) {
  Load();
  *count = DWORD(sim.entries.size());
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_GetDeviceInfoDetail(DWORD index, DWORD* flags,
                                                             DWORD* type, DWORD* id,
                                                             DWORD* location, void* serial,
                                                             void* description, void** handle) {
  if (index >= sim.entries.size()) return FT_DEVICE_NOT_FOUND;
  const Entry& entry = sim.entries[index];
  *flags = HighSpeed(entry.product) ? FLAG_HISPEED : 0;
  *type = entry.product == 0x6014 ? 8 : HighSpeed(entry.product) ? 6 : 5;
  *id = DWORD(entry.vendor) << 16 | entry.product;
  *location = entry.location;
  snprintf(static_cast<char*>(serial), 16, "%s", entry.serial.c_str());
  snprintf(static_cast<char*>(description), 64, "%s", entry.description.c_str());
  *handle = nullptr;
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_OpenEx(void* what, DWORD how, void** handle) {
  Load();
  *handle = nullptr;
  for (const Entry& entry : sim.entries) {
    const bool named =
        how == OPEN_BY_SERIAL_NUMBER ? entry.serial == static_cast<const char*>(what)
        : how == OPEN_BY_LOCATION    ? entry.location == DWORD(reinterpret_cast<uintptr_t>(what))
                                     : false;
    if (!named) continue;
    const FtStatus status = OpenEntry(entry);
    if (status == FT_OK) *handle = HANDLE_VALUE;
    return status;
  }
  return FT_DEVICE_NOT_FOUND;
}

__declspec(dllexport) FtStatus WINAPI FT_Close(void* handle) {
  if (handle != HANDLE_VALUE || !sim.open) return FT_INVALID_HANDLE;
  Save();
  sim.open = false;
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetLatencyTimer(void* handle, UCHAR ms) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  return ms < 2 ? FT_INVALID_PARAMETER : FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  sim.bitbang = mode == MODE_SYNC_BITBANG;
  sim.mask = mode == 0 ? 0 : mask;
  DriveChip(MonotonicClockNs() - sim.start_ns);
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetBaudRate(void* handle, ULONG baud) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  if (baud < 184 || baud > 3000000) return FT_INVALID_BAUD_RATE;
  sim.baud = unsigned(baud);
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_Purge(void* handle, ULONG mask) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  if (mask & 1) sim.samples.clear();
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_Write(void* handle, void* buffer, DWORD count,
                                               DWORD* written) {
  *written = 0;
  if (handle != HANDLE_VALUE || !sim.open) return FT_INVALID_HANDLE;
  const FtStatus status = WriteStates(static_cast<const UCHAR*>(buffer), count);
  if (status == FT_OK) *written = count;
  return status;
}

// The samples of the last write are queued once its round trip is over.
__declspec(dllexport) FtStatus WINAPI FT_GetQueueStatus(void* handle, DWORD* queued) {
  const FtStatus status = Check(handle);
  *queued = 0;
  if (status != FT_OK) return status;
  if (MonotonicClockNs() >= sim.reply_at) *queued = DWORD(sim.samples.size());
  return FT_OK;
}

// Waits for the round trip, then returns what is queued, up to count.
__declspec(dllexport) FtStatus WINAPI FT_Read(void* handle, void* buffer, DWORD count,
                                              DWORD* read) {
  *read = 0;
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  while (MonotonicClockNs() < sim.reply_at) SwitchToThread();
  UCHAR* bytes = static_cast<UCHAR*>(buffer);
  while (*read < count && !sim.samples.empty()) {
    bytes[(*read)++] = sim.samples.front();
    sim.samples.pop_front();
  }
  return FT_OK;
}

// Writes the state back when the program ends with the chip still open.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) Save();
  return TRUE;
}

}  // extern "C"
