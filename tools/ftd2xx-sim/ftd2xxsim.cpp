// A simulated ftd2xx.dll: the D2XX functions that kestrel calls, serving the
// simulated FTDI bus (tools/standin/ftdibus.h, which says how it is set up)
// as FTDI's driver does. The Windows twin of the stand-in libftdi1
// (tools/ftdi-shim), read from the same environment variables.
//
// As D2XX: a two- or four-channel chip is listed once a channel, its serial
// number and description ending in A, B...; the baud rate is taken as it is
// given, also in bit-bang mode (the bus's clock factor 1: 16 states a baud);
// the latency timer takes 2 to 255 ms. KESTREL_FTDI_FAIL=access refuses the
// opening.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/standin/ftdibus.h"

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

// D2XX sets the baud rate it is given: 16 states a baud.
constexpr unsigned CLOCK_FACTOR = 1;

// One channel of a chip on the bus, as the driver lists it.
struct Entry {
  size_t chip;  // on the bus
  uint16_t vendor;
  uint16_t product;
  std::string serial;
  std::string description;
  DWORD location;
};

// Never destroyed: the state is written back when the library is let go,
// after the destructors of static objects.
FtdiBus& bus = *new FtdiBus;
std::vector<Entry>& entries = *new std::vector<Entry>;
bool open = false;
void* const HANDLE_VALUE = &bus;

int Channels(uint16_t product) { return product == 0x6010 ? 2 : product == 0x6011 ? 4 : 1; }

// Reads the bus while no chip is open, and lists its channels.
void Load() {
  if (open) return;
  bus.Load(CLOCK_FACTOR);
  entries.clear();
  for (size_t i = 0; i < bus.Chips().size(); ++i) {
    const FtdiBusChip& chip = bus.Chips()[i];
    const int channels = Channels(chip.product);
    for (int c = 0; c < channels; ++c) {
      std::string name = FtdiHighSpeed(chip.product) ? "Dual RS232-HS" : "FT232R USB UART";
      // The driver's serial numbers hold up to 15 characters.
      std::string serial = chip.serial.substr(0, channels > 1 ? 13 : 15);
      if (channels > 1) {
        name += std::string(" ") + char('A' + c);
        if (!serial.empty()) serial += char('A' + c);
      }
      entries.push_back({i, chip.vendor, chip.product, serial, name, DWORD(entries.size() + 1)});
    }
  }
}

void Close() {
  std::string error;
  if (!bus.Close(&error)) fprintf(stderr, "simulated ftd2xx.dll: %s\n", error.c_str());
  open = false;
}

FtStatus OpenEntry(const Entry& entry) {
  if (bus.Fail() == "access" || open) return FT_DEVICE_NOT_OPENED;
  std::string error;
  if (!bus.Open(entry.chip, &error)) {
    if (getenv("KESTREL_FTDI_SIM") && *getenv("KESTREL_FTDI_SIM")) {
      fprintf(stderr, "simulated ftd2xx.dll: %s\n", error.c_str());
    }
    return FT_DEVICE_NOT_OPENED;
  }
  open = true;
  return FT_OK;
}

// A handle that is not the open chip's, or a chip that is gone.
FtStatus Check(void* handle) {
  if (handle != HANDLE_VALUE || !open) return FT_INVALID_HANDLE;
  return bus.Unplugged() ? FT_IO_ERROR : FT_OK;
}

FtStatus SetModemLines(void* handle, int dtr, int rts) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  bus.SetModemLines(dtr, rts);
  return FT_OK;
}

}  // namespace

extern "C" {

__declspec(dllexport) FtStatus WINAPI FT_CreateDeviceInfoList(DWORD* count) {
  Load();
  *count = DWORD(entries.size());
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI
    FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location,
                           void* serial, void* description, void** handle) {
  if (index >= entries.size()) return FT_DEVICE_NOT_FOUND;
  const Entry& entry = entries[index];
  *flags = FtdiHighSpeed(entry.product) ? FLAG_HISPEED : 0;
  *type = entry.product == 0x6014 ? 8 : FtdiHighSpeed(entry.product) ? 6 : 5;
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
  for (const Entry& entry : entries) {
    const bool named = how == OPEN_BY_SERIAL_NUMBER ? entry.serial == static_cast<const char*>(what)
                       : how == OPEN_BY_LOCATION
                           ? entry.location == DWORD(reinterpret_cast<uintptr_t>(what))
                           : false;
    if (!named) continue;
    const FtStatus status = OpenEntry(entry);
    if (status == FT_OK) *handle = HANDLE_VALUE;
    return status;
  }
  return FT_DEVICE_NOT_FOUND;
}

__declspec(dllexport) FtStatus WINAPI FT_Close(void* handle) {
  if (handle != HANDLE_VALUE || !open) return FT_INVALID_HANDLE;
  Close();
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetLatencyTimer(void* handle, UCHAR ms) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  if (ms < 2) return FT_INVALID_PARAMETER;
  bus.SetLatencyNs(uint64_t(ms) * 1000000);
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  bus.SetBitMode(mask, mode != 0, mode == MODE_SYNC_BITBANG);
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI FT_SetBaudRate(void* handle, ULONG baud) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  if (baud < 184 || baud > 3000000) return FT_INVALID_BAUD_RATE;
  bus.SetBaud(unsigned(baud));
  return FT_OK;
}

// The modem-control lines: DTR# and RTS# show their inverse out of bit-bang
// mode.
__declspec(dllexport) FtStatus WINAPI FT_SetDtr(void* handle) {
  return SetModemLines(handle, 1, -1);
}
__declspec(dllexport) FtStatus WINAPI FT_ClrDtr(void* handle) {
  return SetModemLines(handle, 0, -1);
}
__declspec(dllexport) FtStatus WINAPI FT_SetRts(void* handle) {
  return SetModemLines(handle, -1, 1);
}
__declspec(dllexport) FtStatus WINAPI FT_ClrRts(void* handle) {
  return SetModemLines(handle, -1, 0);
}

__declspec(dllexport) FtStatus WINAPI FT_Purge(void* handle, ULONG mask) {
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  if (mask & 1) bus.Purge();
  return FT_OK;
}

__declspec(dllexport) FtStatus WINAPI
    FT_Write(void* handle, void* buffer, DWORD count, DWORD* written) {
  *written = 0;
  if (handle != HANDLE_VALUE || !open) return FT_INVALID_HANDLE;
  if (!bus.Write(static_cast<const UCHAR*>(buffer), count)) return FT_IO_ERROR;
  *written = count;
  return FT_OK;
}

// The samples that have come from the chip so far.
__declspec(dllexport) FtStatus WINAPI FT_GetQueueStatus(void* handle, DWORD* queued) {
  const FtStatus status = Check(handle);
  *queued = 0;
  if (status != FT_OK) return status;
  *queued = DWORD(bus.Ready());
  return FT_OK;
}

// Waits for count samples, or those that are to come, and returns them.
__declspec(dllexport) FtStatus WINAPI
    FT_Read(void* handle, void* buffer, DWORD count, DWORD* read) {
  *read = 0;
  const FtStatus status = Check(handle);
  if (status != FT_OK) return status;
  *read = DWORD(bus.Take(static_cast<UCHAR*>(buffer), bus.WaitFor(count)));
  return FT_OK;
}

// Writes the state back when the program ends with the chip still open.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && open) Close();
  return TRUE;
}

}  // extern "C"
