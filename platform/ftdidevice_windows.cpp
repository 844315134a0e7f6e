// The FTDI chip on Windows through FTDI's D2XX driver: ftd2xx.dll, loaded
// at run time from kestrel.exe's folder or the system folder, never from the
// current folder. The few functions and codes used are declared here.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/ftdi.h"

namespace {

using FtStatus = ULONG;
using FtHandle = void*;

// The status codes of D2XX, in their order, as the messages name them.
const char* const status_texts[] = {
    "ok",
    "invalid handle",
    "device not found",
    "device not opened",
    "I/O error",
    "insufficient resources",
    "invalid parameter",
    "invalid baud rate",
    "device not opened for erase",
    "device not opened for write",
    "failed to write device",
    "EEPROM read failed",
    "EEPROM write failed",
    "EEPROM erase failed",
    "EEPROM not present",
    "EEPROM not programmed",
    "invalid arguments",
    "not supported",
    "other error",
    "device list not ready",
};
constexpr FtStatus FT_OK = 0;
constexpr FtStatus FT_DEVICE_NOT_OPENED = 3;

constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_OPEN_BY_LOCATION = 4;
constexpr DWORD FT_FLAGS_HISPEED = 2;
constexpr UCHAR MODE_RESET = 0x00;
constexpr UCHAR MODE_SYNC_BITBANG = 0x04;
constexpr ULONG PURGE_RX_TX = 0x01 | 0x02;

using CreateDeviceInfoListFn = FtStatus(WINAPI*)(DWORD* count);
using GetDeviceInfoDetailFn = FtStatus(WINAPI*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                DWORD* location, void* serial, void* description,
                                                FtHandle* handle);
using OpenExFn = FtStatus(WINAPI*)(void* what, DWORD how, FtHandle* handle);
using SetBitModeFn = FtStatus(WINAPI*)(FtHandle handle, UCHAR mask, UCHAR mode);
using SetBaudRateFn = FtStatus(WINAPI*)(FtHandle handle, ULONG baud);
using SetLatencyTimerFn = FtStatus(WINAPI*)(FtHandle handle, UCHAR ms);
using WriteFn = FtStatus(WINAPI*)(FtHandle handle, void* buffer, DWORD count, DWORD* written);
using ReadFn = FtStatus(WINAPI*)(FtHandle handle, void* buffer, DWORD count, DWORD* read);
using GetQueueStatusFn = FtStatus(WINAPI*)(FtHandle handle, DWORD* queued);
using PurgeFn = FtStatus(WINAPI*)(FtHandle handle, ULONG mask);
using CloseFn = FtStatus(WINAPI*)(FtHandle handle);
using ModemLineFn = FtStatus(WINAPI*)(FtHandle handle);

struct D2xx {
  CreateDeviceInfoListFn create_device_info_list;
  GetDeviceInfoDetailFn get_device_info_detail;
  OpenExFn open_ex;
  SetBitModeFn set_bit_mode;
  SetBaudRateFn set_baud_rate;
  SetLatencyTimerFn set_latency_timer;
  WriteFn write;
  ReadFn read;
  GetQueueStatusFn get_queue_status;
  PurgeFn purge;
  CloseFn close;
  ModemLineFn set_dtr, clr_dtr, set_rts, clr_rts;
};

// Each function by name, and where it goes.
struct D2xxFunction {
  const char* name;
  size_t offset;
};
const D2xxFunction d2xx_functions[] = {
    {"FT_CreateDeviceInfoList", offsetof(D2xx, create_device_info_list)},
    {"FT_GetDeviceInfoDetail", offsetof(D2xx, get_device_info_detail)},
    {"FT_OpenEx", offsetof(D2xx, open_ex)},
    {"FT_SetBitMode", offsetof(D2xx, set_bit_mode)},
    {"FT_SetBaudRate", offsetof(D2xx, set_baud_rate)},
    {"FT_SetLatencyTimer", offsetof(D2xx, set_latency_timer)},
    {"FT_Write", offsetof(D2xx, write)},
    {"FT_Read", offsetof(D2xx, read)},
    {"FT_GetQueueStatus", offsetof(D2xx, get_queue_status)},
    {"FT_Purge", offsetof(D2xx, purge)},
    {"FT_Close", offsetof(D2xx, close)},
    {"FT_SetDtr", offsetof(D2xx, set_dtr)},
    {"FT_ClrDtr", offsetof(D2xx, clr_dtr)},
    {"FT_SetRts", offsetof(D2xx, set_rts)},
    {"FT_ClrRts", offsetof(D2xx, clr_rts)},
};

// The library's names: a 64-bit driver package may name it ftd2xx64.dll.
const char* const d2xx_files[] = {
    "ftd2xx.dll",
#ifdef _WIN64
    "ftd2xx64.dll",
#endif
};

// Pin states per round trip: the driver's transfers hold 4096 bytes, so no
// more samples than that are left waiting, on a high-speed chip too. Whole
// USB packets of samples (PacketData): 66 of 62, or 8 of 510.
constexpr unsigned CHUNK = 4096;
// The latency timer: samples come back soonest. The driver's guide gives
// 2 ms as the least it takes.
constexpr UCHAR LATENCY_MS = 2;
// How long the samples of a round trip may take beyond their states' time.
constexpr uint64_t REPLY_SLACK_NS = 2000000000ull;

const char* StatusText(FtStatus status) {
  return status < sizeof status_texts / sizeof *status_texts ? status_texts[status]
                                                             : "unknown D2XX status";
}

bool MultiChannel(uint16_t product) { return product == 0x6010 || product == 0x6011; }

bool HighSpeedProduct(uint16_t vendor, uint16_t product) {
  for (const FtdiProduct& p : ftdi_products) {
    if (p.vendor == vendor && p.product == product) return p.high_speed;
  }
  return false;
}

bool KnownProduct(uint16_t vendor, uint16_t product) {
  for (const FtdiProduct& p : ftdi_products) {
    if (p.vendor == vendor && p.product == product) return true;
  }
  return false;
}

// One entry of the driver's list: one channel of one chip.
struct D2xxEntry {
  FtdiFound found;          // serial without the channel letter that D2XX adds
  std::string d2xx_serial;  // as D2XX has it, for opening the channel
  int channel;              // 0 = A; 0 on a one-channel chip
  DWORD location;
  bool high_speed;
};

}  // namespace

// The context that FtdiDevice holds (its header names only the type): here
// the loaded library, its functions and the open chip's handle.
struct ftdi_context {
  HMODULE module = nullptr;
  D2xx d2xx{};
  FtHandle handle = nullptr;
  FtStatus status = FT_OK;  // of the last call, for the message when it failed
};

namespace {

// Loads the library beside kestrel.exe or in the system folder; null when
// none of its names loads whole, with tried saying what was wrong with each.
ftdi_context* LoadD2xx(std::string* tried) {
  for (const char* file : d2xx_files) {
    const HMODULE module = LoadLibraryExA(
        file, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
      *tried += (tried->empty() ? "" : ", ") + std::string(file) +
                (GetLastError() == ERROR_MOD_NOT_FOUND ? " not found" : " does not load");
      continue;
    }
    ftdi_context* context = new ftdi_context;
    context->module = module;
    std::string missing;
    for (const D2xxFunction& function : d2xx_functions) {
      void* address = reinterpret_cast<void*>(GetProcAddress(module, function.name));
      if (!address) missing += (missing.empty() ? " lacks " : ", ") + std::string(function.name);
      memcpy(reinterpret_cast<char*>(&context->d2xx) + function.offset, &address, sizeof address);
    }
    if (missing.empty()) return context;
    *tried += (tried->empty() ? "" : ", ") + std::string(file) + missing;
    FreeLibrary(module);
    delete context;
  }
  return nullptr;
}

std::vector<D2xxEntry> ListChips(const D2xx& d2xx, FtStatus* status) {
  std::vector<D2xxEntry> entries;
  DWORD count = 0;
  *status = d2xx.create_device_info_list(&count);
  if (*status != FT_OK) return entries;
  unsigned index[FTDI_PRODUCTS][4] = {};  // by product and channel
  for (DWORD i = 0; i < count; ++i) {
    DWORD flags = 0, type = 0, id = 0, location = 0;
    char serial[16] = "", description[64] = "";
    FtHandle handle = nullptr;
    if (d2xx.get_device_info_detail(i, &flags, &type, &id, &location, serial, description,
                                    &handle) != FT_OK) {
      continue;
    }
    serial[sizeof serial - 1] = description[sizeof description - 1] = '\0';
    const uint16_t vendor = static_cast<uint16_t>(id >> 16);
    const uint16_t product = static_cast<uint16_t>(id);
    if (!KnownProduct(vendor, product)) continue;
    D2xxEntry entry{{vendor, product, 0, description, serial},
                    serial,
                    0,
                    location,
                    (flags & FT_FLAGS_HISPEED) != 0 || HighSpeedProduct(vendor, product)};
    // D2XX lists each channel of a two- or four-channel chip on its own, its
    // serial number and description ending in the channel's letter.
    if (MultiChannel(product) && !entry.found.description.empty()) {
      const char letter = entry.found.description.back();
      entry.channel = letter >= 'A' && letter <= 'D' ? letter - 'A' : 0;
      std::string& s = entry.found.serial;
      if (!s.empty() && s.back() == letter) s.pop_back();
    }
    for (int p = 0; p < FTDI_PRODUCTS; ++p) {
      if (ftdi_products[p].vendor != vendor || ftdi_products[p].product != product) continue;
      entry.found.index = index[p][entry.channel]++;
    }
    entries.push_back(entry);
  }
  return entries;
}

// Reads the fields of an i: or s: description as ParseFtdiDevice accepts
// them: numbers decimal, 0x hex or 0 octal.
bool ReadDescription(const std::string& text, uint16_t* vendor, uint16_t* product, unsigned* index,
                     std::string* serial) {
  const char* at = text.c_str() + 2;
  char* end;
  *vendor = static_cast<uint16_t>(strtoul(at, &end, 0));
  if (*end != ':') return false;
  *product = static_cast<uint16_t>(strtoul(end + 1, &end, 0));
  *index = 0;
  serial->clear();
  if (*end != ':') return *end == '\0';
  if (text[0] == 's') {
    *serial = end + 1;
    return true;
  }
  *index = static_cast<unsigned>(strtoul(end + 1, &end, 0));
  return *end == '\0';
}

bool Named(const D2xxEntry& entry, const FtdiSelection& selection) {
  if (entry.channel != selection.channel) return false;
  switch (selection.kind) {
    case FtdiSelection::FIRST:
      return true;
    case FtdiSelection::SERIAL:
      return entry.found.serial == selection.text || entry.d2xx_serial == selection.text;
    case FtdiSelection::DESCRIPTION:
      break;
  }
  uint16_t vendor, product;
  unsigned index;
  std::string serial;
  if (!ReadDescription(selection.text, &vendor, &product, &index, &serial)) return false;
  if (entry.found.vendor != vendor || entry.found.product != product) return false;
  if (selection.text[0] == 's') return entry.found.serial == serial || entry.d2xx_serial == serial;
  return entry.found.index == index;
}

// The chips that the selection names; a description names only the first.
std::vector<D2xxEntry> Choose(const std::vector<D2xxEntry>& entries,
                              const FtdiSelection& selection) {
  std::vector<D2xxEntry> chosen;
  for (const D2xxEntry& entry : entries) {
    if (!Named(entry, selection)) continue;
    chosen.push_back(entry);
    if (selection.kind == FtdiSelection::DESCRIPTION) break;
  }
  return chosen;
}

[[noreturn]] void NoneFound(const FtdiSelection& selection) {
  switch (selection.kind) {
    case FtdiSelection::FIRST:
      Fatal(EXIT_SETTINGS,
            "No FTDI chip found (looked for 0403:6001, 0403:6010, 0403:6011, 0403:6014 and "
            "0403:6015): is it plugged in?\n");
    case FtdiSelection::SERIAL:
      Fatal(EXIT_SETTINGS, "No FTDI chip with serial number %s found\n", selection.text.c_str());
    case FtdiSelection::DESCRIPTION:
      break;
  }
  Fatal(EXIT_SETTINGS, "No FTDI chip found as %s\n%s", selection.text.c_str(),
        FtdiOctalNote(selection.text).c_str());
}

bool Ok(ftdi_context* context, FtStatus status) {
  context->status = status;
  return status == FT_OK;
}

// The lines that follow the modem-control state out of bit-bang mode.
constexpr int DTR_LINE = 4;
constexpr int RTS_LINE = 2;

// Sets the modem-control state that drives RST's pin out of bit-bang mode,
// so that the pin stays at its level in levels: DTR# and RTS# are the
// inverse of DTR and RTS. The other lines need nothing, or cannot be held.
bool HoldResetLevel(ftdi_context* context, int rst_line, uint8_t levels) {
  if (rst_line != DTR_LINE && rst_line != RTS_LINE) return true;
  const D2xx& f = context->d2xx;
  const bool high = levels >> rst_line & 1;
  const ModemLineFn set =
      rst_line == DTR_LINE ? (high ? f.clr_dtr : f.set_dtr) : (high ? f.clr_rts : f.set_rts);
  return Ok(context, set(context->handle));
}

}  // namespace

bool FtdiSupported() { return true; }

FtdiDevice::~FtdiDevice() { static_cast<void>(Release(0)); }

void FtdiDevice::Fail(const char* what) {
  lost_ = true;
  Fatal(EXIT_SETTINGS, "FTDI chip %s: %s failed: %s\n", name_.c_str(), what,
        StatusText(context_->status));
}

void FtdiDevice::Lost(const char* what, const char* how) {
  lost_ = true;
  Fatal(EXIT_SETTINGS, "FTDI chip %s: %s %s: was it unplugged?\n", name_.c_str(), what, how);
}

void FtdiDevice::Open(const FtdiSelection& selection) {
  std::string tried;
  context_ = LoadD2xx(&tried);
  if (!context_) {
    Fatal(EXIT_SETTINGS,
          "Can't load FTDI's D2XX library (%s): install FTDI's D2XX driver "
          "(https://ftdichip.com/drivers/d2xx-drivers/), or put its ftd2xx.dll beside "
          "kestrel.exe\n",
          tried.c_str());
  }
  name_ = selection.text.empty() ? "(the first found)" : selection.text;
  // Windows does not show a chip's USB bus and address.
  if (selection.kind == FtdiSelection::DESCRIPTION && selection.text[0] == 'd') {
    Fatal(EXIT_SETTINGS,
          "--ftdi=%s: a chip's USB bus and address are not known on Windows: name it by "
          "serial number or as i:VID:PID:INDEX\n",
          selection.text.c_str());
  }
  FtStatus status;
  const std::vector<D2xxEntry> entries = ListChips(context_->d2xx, &status);
  if (status != FT_OK) Fatal(EXIT_SETTINGS, "Can't list the FTDI chips: %s\n", StatusText(status));
  const std::vector<D2xxEntry> chosen = Choose(entries, selection);
  if (chosen.empty()) NoneFound(selection);
  if (chosen.size() > 1) {
    std::vector<FtdiFound> found;
    for (const D2xxEntry& entry : chosen) found.push_back(entry.found);
    Fatal(EXIT_SETTINGS, "%s", FtdiChoiceText(found).c_str());
  }
  const D2xxEntry& entry = chosen[0];
  name_ = FtdiFoundName(entry.found);
  high_speed_ = entry.high_speed;
  // By serial number where the chip has one, else by where it is plugged in.
  std::string serial = entry.d2xx_serial;
  const bool by_serial = !serial.empty();
  void* what = by_serial ? static_cast<void*>(serial.data())
                         : reinterpret_cast<void*>(static_cast<uintptr_t>(entry.location));
  if (!Ok(context_,
          context_->d2xx.open_ex(what, by_serial ? FT_OPEN_BY_SERIAL_NUMBER : FT_OPEN_BY_LOCATION,
                                 &context_->handle))) {
    context_->handle = nullptr;
    Fatal(EXIT_SETTINGS, "Can't open FTDI chip %s: %s\n%s", name_.c_str(),
          StatusText(context_->status),
          context_->status == FT_DEVICE_NOT_OPENED
              ? "Is another program using the chip (a terminal on its COM port)? Close it, "
                "then try again.\n"
              : "");
  }
  chunk_ = CHUNK / PacketData() * PacketData();
}

void FtdiDevice::Configure(uint8_t output_mask, uint8_t levels, unsigned rate) {
  const D2xx& f = context_->d2xx;
  FtHandle handle = context_->handle;
  if (!Ok(context_, f.set_latency_timer(handle, LATENCY_MS))) Fail("setting the latency timer");
  if (!Ok(context_, f.set_bit_mode(handle, output_mask, MODE_SYNC_BITBANG))) {
    Fail("synchronous bit-bang mode");
  }
  bitbang_ = true;
  // D2XX sets the baud rate it is given, also in bit-bang mode.
  const unsigned baud = FtdiBaudForRate(rate, 1);
  if (!Ok(context_, f.set_baud_rate(handle, baud))) Fail("setting the bit-bang clock");
  rate_ = FtdiRateForBaud(baud, 1);
  if (!Ok(context_, f.purge(handle, PURGE_RX_TX))) Fail("emptying the buffers");
  uint8_t sample;
  Exchange(&levels, &sample, 1);
}

void FtdiDevice::Exchange(const uint8_t* out, uint8_t* samples, unsigned count) {
  const D2xx& f = context_->d2xx;
  FtHandle handle = context_->handle;
  for (unsigned done = 0; done < count;) {
    const DWORD n = count - done < chunk_ ? count - done : chunk_;
    DWORD written = 0;
    if (!Ok(context_, f.write(handle, const_cast<uint8_t*>(out + done), n, &written)) ||
        written != n) {
      Lost("writing pin states", "failed");
    }
    // The samples come in as the chip clocks the states out; a chip that
    // sends none for long past their time is gone.
    const uint64_t deadline =
        MonotonicClockNs() + (rate_ ? uint64_t(n) * 1000000000ull / rate_ : 0) + REPLY_SLACK_NS;
    for (DWORD got = 0; got < n;) {
      DWORD queued = 0;
      if (!Ok(context_, f.get_queue_status(handle, &queued))) Lost("reading the pins", "failed");
      DWORD read = 0;
      if (queued > 0) {
        const DWORD want = queued < n - got ? queued : n - got;
        if (!Ok(context_, f.read(handle, samples + done + got, want, &read))) {
          Lost("reading the pins", "failed");
        }
        got += read;
      }
      if (read == 0) {
        if (MonotonicClockNs() > deadline) Lost("reading the pins", "timed out");
        SwitchToThread();
      }
    }
    done += n;
  }
}

bool FtdiDevice::Release(uint8_t levels) {
  if (!context_) return true;
  ftdi_context* context = context_;
  context_ = nullptr;
  bool released = !lost_;
  if (context->handle) {
    const D2xx& f = context->d2xx;
    // A chip that stopped answering is only closed: its failure has been told,
    // and its lines were not handed back.
    if (bitbang_ && !lost_) {
      // The released levels first, so that RST is inactive before the lines
      // take their serial-port functions.
      DWORD written = 0;
      if (!Ok(context, f.write(context->handle, &levels, 1, &written)) || written != 1 ||
          !HoldResetLevel(context, rst_line_, levels) ||
          !Ok(context, f.set_bit_mode(context->handle, 0, MODE_RESET))) {
        printf("FTDI chip %s: releasing the lines failed: %s\n", name_.c_str(),
               StatusText(context->status));
        released = false;
      }
    }
    f.close(context->handle);
  }
  bitbang_ = false;
  lost_ = false;
  FreeLibrary(context->module);
  delete context;
  return released;
}
