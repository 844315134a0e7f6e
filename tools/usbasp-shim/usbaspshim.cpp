// A stand-in for libusb-1.0: the functions that kestrel calls, serving
// simulated USBasp boards with the simulator's chip behind the firmware's
// SPI, in real time. Preload it: it defines every function it serves and
// calls nothing of the real library, so no USB device is ever reached
// through it.
//
// The bus holds the boards named in KESTREL_USBASP_BOARDS, a comma-separated
// list of FIRMWARE[:SERIAL] (default "at89:0000"; an empty value: none).
// FIRMWARE is "at89", the release that probes for AT89S chips (bcdDevice
// 1.11, a serial number string, capabilities A1 cc 00 00 with cc the board's
// crystal: KESTREL_USBASP_CRYSTAL_MHZ, 12 unless told), or "stock", the
// release for AVR parts only (bcdDevice 1.04, no serial number, capabilities
// 01 00 00 00). Every board serves the target of the state file in
// KESTREL_USBASP_SIM, loaded at its first request and written back when it
// is closed or the program ends.
//
// The firmware as its sources tell it: CONNECT drives SCK, MOSI and RST
// (stock: RST low with a pulse high; AT89: RST keeps its latch),
// ENABLEPROG probes for the chip (stock: RST low, the AVR's echo 53 in byte
// 3; AT89: an AVR probe, then RST high and 69 in byte 4, each SCK setting
// three times from the one stored, then the next slower), TRANSMIT clocks
// four bytes at the SCK of the setting (MOSI set while SCK is low, MISO read
// before SCK rises), DISCONNECT hands the lines back (AT89: the RST latch
// stays 1, so RST stays pulled high). A SCK too fast for the target's
// crystal reaches the simulated chip as it would the real one: garbage.
//
// Time: the firmware acts once the SETUP stage is on the low-speed bus (1.5
// Mbit/s: token 34 bits, 8-byte DATA0 98, ACK 18), and the transfer ends
// only once its reply's IN data packet (66), its ACK (18) and the status
// stage (34 + 34 + 18) have followed its work on the lines. A transfer
// takes that at the least, and in all KESTREL_USBASP_TRANSFER_US (default
// 1200 us: 512 bytes of an AT89S51 verified through one TRANSMIT each took
// 0.61 s on a real board, dioannidis/usbasp issue 18), or the least above,
// whichever is longer. A request that would take longer than its timeout fails as
// libusb's does.
//
// KESTREL_USBASP_FAIL makes things go wrong: "access" (opening is denied, as
// without the udev rule), "transfer:N" (the board is unplugged at the N-th
// control transfer: that one and all after it fail), "short" (TRANSMIT
// answers three bytes).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/simstatefile.h"
#include "platform/usbapi.h"
#include "sim/simwired.h"

struct libusb_context {
  int unused;
};

struct libusb_device {
  bool at89;
  std::string serial;
  uint8_t address;
};

struct libusb_device_handle {
  libusb_device* device;
};

namespace {

// The request codes of the firmware.
enum : uint8_t {
  CONNECT = 1,
  DISCONNECT = 2,
  TRANSMIT = 3,
  ENABLEPROG = 5,
  SETISPSCK = 10,
  GETCAPABILITIES = 127,
};

struct Shim {
  std::vector<libusb_device> boards;
  unsigned crystal_mhz = 12;
  uint64_t transfer_ns = 1200000;
  std::string fail;
  long fail_transfer = 0;  // 0: none
  long transfers = 0;
  bool unplugged = false;

  libusb_device_handle* open = nullptr;
  SimState* state = nullptr;
  SimWiredChip* chip = nullptr;
  std::string state_path;
  int state_fd = -1;  // the state file, locked while a board holds the chip
  bool save_failed = false;

  uint64_t start_ns = 0;  // the chip's time 0
  uint64_t now = 0;       // the chip's time of the firmware's last step
  uint8_t code = 0;       // the stored SCK setting
  uint8_t sck_code = 0;   // the setting the SPI runs at now
  bool connected = false;
  uint8_t latch = 0;      // the levels the firmware drives (PIN_*)
  uint8_t last_pins = 0;  // the chip's pins when it was last written back
};

Shim shim;

constexpr uint64_t BIT_NS = 1000000000 / 1500000 + 1;  // a low-speed bit time, rounded up
constexpr uint64_t SETUP_NS = 150 * BIT_NS;
constexpr uint64_t REPLY_NS = 170 * BIT_NS;

void Load() {
  if (shim.open) return;
  shim.transfers = 0;
  shim.unplugged = false;
  shim.boards.clear();
  const char* boards = getenv("KESTREL_USBASP_BOARDS");
  const std::string list = boards ? boards : "at89:0000";
  uint8_t address = 2;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    const size_t colon = entry.find(':');
    const std::string firmware = entry.substr(0, colon);
    const std::string serial = colon == std::string::npos ? "" : entry.substr(colon + 1);
    if (firmware == "at89" || firmware == "stock") {
      shim.boards.push_back({firmware == "at89", firmware == "at89" ? serial : "", address++});
    }
    start = end + 1;
  }
  const char* crystal = getenv("KESTREL_USBASP_CRYSTAL_MHZ");
  shim.crystal_mhz = crystal && atoi(crystal) > 0 ? unsigned(atoi(crystal)) : 12;
  const char* transfer = getenv("KESTREL_USBASP_TRANSFER_US");
  shim.transfer_ns = transfer ? strtoull(transfer, nullptr, 10) * 1000 : 1200000;
  const char* fail = getenv("KESTREL_USBASP_FAIL");
  shim.fail = fail ? fail : "";
  shim.fail_transfer = shim.fail.rfind("transfer:", 0) == 0 ? atol(shim.fail.c_str() + 9) : 0;
}

void Save() {
  if (!shim.chip) return;
  shim.last_pins = shim.chip->Pins();
  shim.chip->StoreState(shim.state);
  std::string error;
  if (!SimSaveStateFile(shim.state_path, shim.state_fd, *shim.state, &error)) {
    fprintf(stderr, "usbasp shim: %s: %s\n", shim.state_path.c_str(), error.c_str());
    shim.save_failed = true;
  }
  close(shim.state_fd);
  shim.state_fd = -1;
  delete shim.chip;
  delete shim.state;
  shim.chip = nullptr;
  shim.state = nullptr;
}

// The target behind the board, from the state file; false when there is none.
bool LoadChip() {
  if (shim.chip) return true;
  const char* path = getenv("KESTREL_USBASP_SIM");
  if (!path || !*path) {
    fprintf(stderr, "usbasp shim: no KESTREL_USBASP_SIM\n");
    return false;
  }
  SimState* state = new SimState;
  bool timed_out;
  std::string error;
  if (!SimLockStateFile(path, &shim.state_fd, &timed_out, &error) ||
      !SimLoadStateFile(shim.state_fd, state, &error)) {
    fprintf(stderr, "usbasp shim: %s: %s\n", path, error.c_str());
    if (shim.state_fd >= 0) close(shim.state_fd);
    shim.state_fd = -1;
    delete state;
    return false;
  }
  shim.state = state;
  shim.state_path = path;
  shim.chip = new SimWiredChip(*state);
  shim.start_ns = MonotonicClockNs();
  shim.now = 0;
  shim.latch = 0;
  shim.connected = false;
  return true;
}

// The chip sees the lines the firmware drives; undriven lines are pulled
// low on the board, except RST under a latch of 1 (the AVR's pull-up).
void Drive(uint8_t latch) {
  shim.latch = latch;
  uint8_t pins = shim.connected ? latch : latch & PIN_RST;
  if (!shim.connected && !shim.open->device->at89) pins = 0;
  shim.chip->Drive(pins, shim.now);
}

unsigned SckHz(uint8_t code) {
  static const unsigned software[8] = {0, 500, 1000, 2000, 4000, 8000, 16000, 32000};
  if (code >= 1 && code <= 7) return software[code];
  // The hardware SPI divides the board's crystal: 12 MHz / 128 for code 8
  // up to / 4 for code 13; auto is 375 kHz (stock) or 1.5 MHz (AT89).
  unsigned divider = code >= 8 && code <= 13 ? 128u >> (code - 8) : 0;
  if (divider == 0) divider = shim.open->device->at89 ? 8 : 32;
  return shim.crystal_mhz * 1000000 / divider;
}

void Pause(uint64_t ns) { shim.now += ns; }

// One byte at the present SCK, MSB first; the answer is what MISO gave.
uint8_t Clock(uint8_t out) {
  const uint64_t half = 500000000ull / SckHz(shim.sck_code);
  uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const uint8_t mosi = (out >> bit) & 1 ? PIN_MOSI : 0;
    Drive(static_cast<uint8_t>((shim.latch & PIN_RST) | mosi));
    Pause(half);
    in = static_cast<uint8_t>(in << 1 | shim.chip->Miso());
    Drive(static_cast<uint8_t>((shim.latch & PIN_RST) | mosi | PIN_SCK));
    Pause(half);
  }
  Drive(shim.latch & (PIN_RST | PIN_MOSI));
  return in;
}

void Frame(const uint8_t* out, uint8_t* in) {
  for (int i = 0; i < 4; ++i) in[i] = Clock(out[i]);
}

void SetRst(bool high) {
  Drive(static_cast<uint8_t>((shim.latch & ~PIN_RST) | (high ? PIN_RST : 0)));
}

// ENABLEPROG: 0 when the chip answered.
uint8_t EnableProgramming() {
  static const uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
  uint8_t in[4];
  if (!shim.open->device->at89) {
    shim.sck_code = shim.code;
    for (int tries = 0; tries < 32; ++tries) {
      Frame(enable, in);
      if (in[2] == 0x53) return 0;
      SetRst(true);
      Pause(320000);
      SetRst(false);
      Pause(5000000);
    }
    return 1;
  }
  for (uint8_t code = shim.code ? shim.code : 12; code >= 1; --code) {
    shim.sck_code = code;
    for (int tries = 0; tries < 3; ++tries) {
      SetRst(true);
      Pause(320000);
      SetRst(false);
      Pause(20000000);
      Frame(enable, in);
      if (in[2] == 0x53) return 0;
      SetRst(true);
      Pause(1600000);
      Frame(enable, in);
      if (in[3] == 0x69) return 0;
    }
  }
  return 1;
}

// Serves one request of the firmware; returns the reply's length.
int Serve(uint8_t request, const uint8_t* params, uint8_t* reply) {
  const bool at89 = shim.open->device->at89;
  switch (request) {
    case CONNECT:
      shim.connected = true;
      shim.sck_code = shim.code;
      if (at89) {
        Drive(shim.latch & PIN_RST);
      } else {
        Drive(0);
        SetRst(true);
        Pause(320000);
        SetRst(false);
      }
      return 0;
    case DISCONNECT:
      shim.connected = false;
      Drive(at89 ? shim.latch & PIN_RST : 0);
      return 0;
    case TRANSMIT:
      Frame(params, reply);
      return shim.fail == "short" ? 3 : 4;
    case ENABLEPROG:
      reply[0] = EnableProgramming();
      return 1;
    case SETISPSCK:
      shim.code = params[0];
      reply[0] = 0;
      return 1;
    case GETCAPABILITIES: {
      const uint8_t crystal = shim.crystal_mhz == 16   ? 1
                              : shim.crystal_mhz == 18 ? 2
                              : shim.crystal_mhz == 20 ? 3
                                                       : 0;
      const uint8_t caps[4] = {uint8_t(at89 ? 0xA1 : 0x01), uint8_t(at89 ? crystal : 0), 0, 0};
      memcpy(reply, caps, 4);
      return 4;
    }
    default:
      return 0;  // the firmware answers nothing to a request it does not know
  }
}

}  // namespace

#ifdef _WIN32
// The state file's lock, waited for on Windows, asks whether the program
// stops; the library never does. (The preloaded Linux stand-in must not
// define it: it would take the place of the program's own.)
void StopIfInterrupted() {}
#endif

extern "C" {

// Present in the stand-in only: a test checks for it.
int kestrel_usbasp_shim_loaded() { return 1; }

// For the tests: the SCK setting the firmware's SPI runs at, whether it
// drives the lines (between CONNECT and DISCONNECT), the target chip's pins
// as last driven, and the control transfers so far.
unsigned kestrel_usbasp_shim_sck_code() { return shim.sck_code; }
int kestrel_usbasp_shim_connected() { return shim.connected; }
unsigned kestrel_usbasp_shim_chip_pins() { return shim.chip ? shim.chip->Pins() : shim.last_pins; }
long kestrel_usbasp_shim_transfers() { return shim.transfers; }

const char* KESTREL_USB_CALL libusb_strerror(int code) {
  switch (code) {
    case USB_SUCCESS:
      return "Success";
    case USB_ERROR_IO:
      return "Input/Output Error";
    case USB_ERROR_INVALID_PARAM:
      return "Invalid parameter";
    case USB_ERROR_ACCESS:
      return "Access denied (insufficient permissions)";
    case USB_ERROR_NO_DEVICE:
      return "No such device (it may have been disconnected)";
    case USB_ERROR_TIMEOUT:
      return "Operation timed out";
    case USB_ERROR_PIPE:
      return "Pipe error";
    default:
      return "Other error";
  }
}

int KESTREL_USB_CALL libusb_init(libusb_context** context) {
  Load();
  if (context) *context = new libusb_context{0};
  return 0;
}

void KESTREL_USB_CALL libusb_exit(libusb_context* context) { delete context; }

ptrdiff_t KESTREL_USB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
  Load();
  const size_t count = shim.unplugged ? 0 : shim.boards.size();
  *list = static_cast<libusb_device**>(calloc(count + 1, sizeof(libusb_device*)));
  for (size_t i = 0; i < count; ++i) (*list)[i] = &shim.boards[i];
  return static_cast<ptrdiff_t>(count);
}

void KESTREL_USB_CALL libusb_free_device_list(libusb_device** list, int) { free(list); }

int KESTREL_USB_CALL libusb_get_device_descriptor(libusb_device* device,
                                                  UsbDeviceDescriptor* descriptor) {
  memset(descriptor, 0, sizeof *descriptor);
  descriptor->bLength = 18;
  descriptor->bDescriptorType = 1;
  descriptor->bcdUSB = 0x0110;
  descriptor->bMaxPacketSize0 = 8;
  descriptor->idVendor = 0x16C0;
  descriptor->idProduct = 0x05DC;
  descriptor->bcdDevice = device->at89 ? 0x0111 : 0x0104;
  descriptor->iManufacturer = 1;
  descriptor->iProduct = 2;
  descriptor->iSerialNumber = device->at89 ? 3 : 0;
  descriptor->bNumConfigurations = 1;
  return 0;
}

uint8_t KESTREL_USB_CALL libusb_get_bus_number(libusb_device*) { return 1; }
uint8_t KESTREL_USB_CALL libusb_get_device_address(libusb_device* device) {
  return device->address;
}

int KESTREL_USB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
  if (shim.fail == "access") return USB_ERROR_ACCESS;
  if (shim.unplugged) return USB_ERROR_NO_DEVICE;
  if (shim.open) return USB_ERROR_BUSY;
  *handle = new libusb_device_handle{device};
  shim.open = *handle;
  shim.code = 0;
  return 0;
}

void KESTREL_USB_CALL libusb_close(libusb_device_handle* handle) {
  if (!handle) return;
  if (handle == shim.open) {
    Save();
    shim.open = nullptr;
  }
  delete handle;
}

int KESTREL_USB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                                        unsigned char* data, int length) {
  if (shim.unplugged) return USB_ERROR_NO_DEVICE;
  const char* texts[4] = {"", "www.fischl.de", "USBasp", handle->device->serial.c_str()};
  if (index == 0 || index > 3 || (index == 3 && !handle->device->at89)) {
    return USB_ERROR_PIPE;
  }
  const int n = std::min<int>(length - 1, int(strlen(texts[index])));
  memcpy(data, texts[index], size_t(n));
  data[n] = 0;
  return n;
}

int KESTREL_USB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type,
                                             uint8_t request, uint16_t value, uint16_t index,
                                             unsigned char* data, uint16_t length,
                                             unsigned int timeout_ms) {
  ++shim.transfers;
  if (shim.fail_transfer && shim.transfers >= shim.fail_transfer) shim.unplugged = true;
  if (shim.unplugged) return USB_ERROR_NO_DEVICE;
  if (handle != shim.open || request_type != 0xC0) return USB_ERROR_PIPE;
  if (!LoadChip()) return USB_ERROR_IO;
  const uint64_t begun = MonotonicClockNs();
  const uint64_t first = std::max(shim.now, begun - shim.start_ns);
  shim.now = first + SETUP_NS;
  const uint8_t params[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(index),
                             uint8_t(index >> 8)};
  uint8_t reply[8] = {};
  const int n = std::min<int>(Serve(request, params, reply), length);
  shim.now += REPLY_NS;
  const uint64_t took = std::max(shim.transfer_ns, shim.now - first);
  if (timeout_ms && took > uint64_t(timeout_ms) * 1000000) {
    WaitSinceNs(begun, uint64_t(timeout_ms) * 1000000);
    return USB_ERROR_TIMEOUT;
  }
  WaitSinceNs(begun, took);
  memcpy(data, reply, size_t(n));
  return n;
}

// Written back when the program ends with a board still open; a state that
// could not be written fails the run. A program that ends with the lines
// still driven (no DISCONNECT to a board that is still there) is told.
__attribute__((destructor)) void SaveAtExit() {
  if (shim.connected && !shim.unplugged) {
    fprintf(stderr, "usbasp shim: the program ended without DISCONNECT\n");
  }
  Save();
  if (shim.save_failed) {
    fflush(nullptr);
    _exit(70);
  }
}

}  // extern "C"
