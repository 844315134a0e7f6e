// A stand-in for libftdi1: the functions that kestrel calls, serving
// simulated FTDI chips in synchronous bit-bang mode with the simulator's chip
// on their data lines, in real time. Preload it (or link it before libftdi1):
// it defines every function it serves and calls nothing of the real library,
// so no USB device is ever reached through it.
//
// The bus holds the chips named in KESTREL_FTDI_DEVICES, a comma-separated
// list of VID:PID:SERIAL in hex (default: one FT232R, 0403:6001:KS000001);
// an empty value means no chip. Every chip serves the target of the state
// file in KESTREL_FTDI_SIM (none named: the open fails), written back when
// the chip is closed or the program ends.
//
// The chip's data lines are wired to the target's chip as KESTREL_FTDI_WIRING
// says, as SIGNAL=LINE pairs (default "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4"; a
// '~' before the line inverts it). Lines not driven read high (the chip's
// pull-ups), except MISO, which the target's chip drives; an undriven line
// reaches the target's chip low (the board's pull-downs hold RST inactive).
//
// Synchronous bit-bang as the data sheet tells it: each byte written first
// samples the pins, then drives the outputs, at 16 times the baud rate; the
// read stream is one byte behind; the pins hold their value between writes.
// KESTREL_FTDI_CLOCK_FACTOR makes the states run that many times faster, as
// chips and libraries do that count the baud rate otherwise.
// Each round trip (a read after a write) costs a latency:
// KESTREL_FTDI_LATENCY_US, else 1000 us on a full-speed chip and 125 us on
// a high-speed one.
//
// KESTREL_FTDI_FAIL makes things go wrong: "access" (opening is denied, as
// without the udev rule), "claim" (the kernel's serial driver keeps the
// chip), "transfer:N" (the chip is unplugged at the N-th write: that write
// and all after it fail).
#include <ftdi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/simstatefile.h"
#include "sim/simchip.h"
#include "sim/simtarget.h"

namespace {

struct Device {
  uint16_t vendor;
  uint16_t product;
  std::string serial;
};

// A chip signal on one data line.
struct Wire {
  uint8_t chip_pin;  // ChipPin; 0 for MISO
  int line;
  bool inverted;
};

struct Shim {
  std::vector<Device> devices;
  std::vector<Wire> wires;
  int miso_line = -1;
  bool miso_inverted = false;
  std::string fail;
  long fail_write = 0;  // 0: none
  long writes = 0;
  bool unplugged = false;

  ftdi_context* open_context = nullptr;
  SimState* state = nullptr;
  SimChip* chip = nullptr;
  std::string state_path;
  int state_fd = -1;  // the state file, locked while a chip is open
  bool save_failed = false;

  uint8_t mask = 0;     // lines driven
  uint8_t latch = 0;    // what the outputs drive
  uint8_t chip_pins = 0;
  unsigned baud = 9600;
  unsigned clock_factor = 1;  // the states run this many times faster than 16 x baud
  bool bitbang = false;
  uint64_t start_ns = 0;     // the chip's time 0
  uint64_t busy_until = 0;   // chip time when the last state written has been clocked
  uint64_t latency_ns = 0;
  uint64_t reply_at = 0;     // host time when the samples of the last write come back
  std::deque<uint8_t> samples;
};

Shim shim;

bool HighSpeed(uint16_t product) { return product == 0x6010 || product == 0x6011 || product == 0x6014; }

void ParseWiring(const char* text) {
  shim.wires.clear();
  struct Name {
    const char* name;
    uint8_t pin;
  };
  static const Name names[] = {{"SCK", PIN_SCK}, {"MOSI", PIN_MOSI}, {"RST", PIN_RST},
                               {"XTAL", PIN_XTAL1}, {"MISO", 0}};
  std::string wiring = text;
  for (size_t start = 0; start < wiring.size();) {
    size_t end = wiring.find(',', start);
    if (end == std::string::npos) end = wiring.size();
    const std::string pair = wiring.substr(start, end - start);
    const size_t equals = pair.find('=');
    const std::string signal = pair.substr(0, equals);
    std::string line = equals == std::string::npos ? "" : pair.substr(equals + 1);
    const bool inverted = !line.empty() && line[0] == '~';
    if (inverted) line.erase(0, 1);
    for (const Name& name : names) {
      if (signal != name.name || line.empty()) continue;
      if (name.pin == 0) {
        shim.miso_line = atoi(line.c_str());
        shim.miso_inverted = inverted;
      } else {
        shim.wires.push_back({name.pin, atoi(line.c_str()), inverted});
      }
    }
    start = end + 1;
  }
}

void ParseDevices(const char* text) {
  shim.devices.clear();
  std::string list = text;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    unsigned vendor, product;
    char serial[64] = "";
    if (sscanf(entry.c_str(), "%x:%x:%63s", &vendor, &product, serial) >= 2) {
      shim.devices.push_back({uint16_t(vendor), uint16_t(product), serial});
    }
    start = end + 1;
  }
}

// Reads the bus and its faults from the environment, afresh for each context
// made while no chip is open (a test changes them between runs).
void Load() {
  if (shim.open_context) return;
  shim.writes = 0;
  shim.unplugged = false;
  const char* devices = getenv("KESTREL_FTDI_DEVICES");
  ParseDevices(devices ? devices : "0403:6001:KS000001");
  const char* wiring = getenv("KESTREL_FTDI_WIRING");
  ParseWiring(wiring ? wiring : "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4");
  const char* factor = getenv("KESTREL_FTDI_CLOCK_FACTOR");
  shim.clock_factor = factor && atoi(factor) > 0 ? unsigned(atoi(factor)) : 1;
  const char* fail = getenv("KESTREL_FTDI_FAIL");
  shim.fail = fail ? fail : "";
  if (shim.fail.rfind("transfer:", 0) == 0) shim.fail_write = atol(shim.fail.c_str() + 9);
}

int Error(ftdi_context* ftdi, int code, const char* text) {
  if (ftdi) ftdi->error_str = text;
  return code;
}

void Save() {
  if (!shim.chip) return;
  SimStoreChip(*shim.chip, shim.state);
  std::string error;
  if (!SimSaveStateFile(shim.state_path, shim.state_fd, *shim.state, &error)) {
    fprintf(stderr, "ftdi shim: %s: %s\n", shim.state_path.c_str(), error.c_str());
    shim.save_failed = true;
  }
  close(shim.state_fd);
  shim.state_fd = -1;
  delete shim.chip;
  delete shim.state;
  shim.chip = nullptr;
  shim.state = nullptr;
}

// Opens the chip on the bus at position: the target is loaded from the state file.
int OpenDevice(ftdi_context* ftdi, size_t position) {
  if (shim.fail == "access") return Error(ftdi, -4, "libusb_open() failed");
  if (shim.fail == "claim") {
    return Error(ftdi, -5, "unable to claim usb device. Make sure the default FTDI driver is not in use");
  }
  if (shim.open_context) return Error(ftdi, -5, "unable to claim usb device (already open)");
  const char* path = getenv("KESTREL_FTDI_SIM");
  if (!path || !*path) return Error(ftdi, -4, "libusb_open() failed (no KESTREL_FTDI_SIM)");
  shim.state = new SimState;
  bool timed_out;
  std::string error;
  if (!SimLockStateFile(path, &shim.state_fd, &timed_out, &error) ||
      !SimLoadStateFile(shim.state_fd, shim.state, &error)) {
    fprintf(stderr, "ftdi shim: %s: %s\n", path, error.c_str());
    if (shim.state_fd >= 0) close(shim.state_fd);
    shim.state_fd = -1;
    delete shim.state;
    shim.state = nullptr;
    return Error(ftdi, -4, "libusb_open() failed (bad state file)");
  }
  shim.state_path = path;
  shim.chip = new SimChip(SimChipSetupOf(*shim.state));
  SimLoadChip(*shim.state, shim.chip);
  const Device& device = shim.devices[position];
  ftdi->type = HighSpeed(device.product) ? (device.product == 0x6014 ? TYPE_232H : TYPE_2232H)
                                         : TYPE_R;
  const char* latency = getenv("KESTREL_FTDI_LATENCY_US");
  shim.latency_ns = latency ? strtoull(latency, nullptr, 10) * 1000
                            : (HighSpeed(device.product) ? 125000 : 1000000);
  shim.open_context = ftdi;
  shim.mask = 0;
  shim.latch = 0;
  shim.bitbang = false;
  shim.samples.clear();
  shim.start_ns = MonotonicClockNs();
  shim.busy_until = 0;
  shim.reply_at = 0;
  shim.chip_pins = PIN_VCC;
  shim.chip->SetPins(shim.chip_pins, 0);
  return 0;
}

bool IsOpen(ftdi_context* ftdi) { return ftdi && ftdi == shim.open_context; }

// The levels of the data lines now: outputs as driven, MISO from the chip,
// the rest pulled up.
uint8_t Pins() {
  uint8_t pins = static_cast<uint8_t>((shim.latch & shim.mask) | ~shim.mask);
  if (shim.miso_line >= 0 && !(shim.mask & (1u << shim.miso_line))) {
    const bool level = shim.chip->Miso() != shim.miso_inverted;
    pins = static_cast<uint8_t>((pins & ~(1u << shim.miso_line)) | (level << shim.miso_line));
  }
  return pins;
}

// The target's chip sees the driven lines; an undriven line reaches it low.
void DriveChip(uint64_t now_ns) {
  uint8_t chip_pins = PIN_VCC;
  const uint8_t driven = shim.latch & shim.mask;
  for (const Wire& wire : shim.wires) {
    if (!(shim.mask & (1u << wire.line))) continue;
    if (((driven >> wire.line) & 1) != wire.inverted) chip_pins |= wire.chip_pin;
  }
  if (chip_pins != shim.chip_pins) {
    shim.chip_pins = chip_pins;
    shim.chip->SetPins(chip_pins, now_ns);
  }
}

uint64_t StateNs() { return 1000000000ull / (16ull * shim.baud * shim.clock_factor); }

int WriteStates(ftdi_context* ftdi, const unsigned char* buf, int size);
int ReadSamples(ftdi_context* ftdi, unsigned char* buf, int size);

}  // namespace

extern "C" {

// Present in the stand-in only: a test checks for it before it opens a chip.
int kestrel_ftdi_shim_loaded() { return 1; }

// What the released chip left on the lines, for the tests: the lines driven
// and the target chip's pins as last driven.
unsigned kestrel_ftdi_shim_mask() { return shim.mask; }
unsigned kestrel_ftdi_shim_chip_pins() { return shim.chip_pins; }

ftdi_context* ftdi_new(void) {
  Load();
  ftdi_context* ftdi = static_cast<ftdi_context*>(calloc(1, sizeof(ftdi_context)));
  if (ftdi) ftdi->interface = 0;
  return ftdi;
}

int ftdi_init(ftdi_context* ftdi) {
  Load();
  memset(ftdi, 0, sizeof *ftdi);
  return 0;
}

void ftdi_deinit(ftdi_context* ftdi) {
  if (IsOpen(ftdi)) {
    Save();
    shim.open_context = nullptr;
  }
}

void ftdi_free(ftdi_context* ftdi) {
  ftdi_deinit(ftdi);
  free(ftdi);
}

int ftdi_set_interface(ftdi_context* ftdi, enum ftdi_interface interface) {
  if (interface < INTERFACE_ANY || interface > INTERFACE_D) return Error(ftdi, -1, "Unknown interface");
  return 0;
}

const char* ftdi_get_error_string(ftdi_context* ftdi) {
  return ftdi && ftdi->error_str ? ftdi->error_str : "";
}

int ftdi_usb_find_all(ftdi_context* ftdi, ftdi_device_list** list, int vendor, int product) {
  Load();
  *list = nullptr;
  ftdi_device_list** tail = list;
  int count = 0;
  for (Device& device : shim.devices) {
    if (device.vendor != vendor || device.product != product) continue;
    *tail = static_cast<ftdi_device_list*>(calloc(1, sizeof(ftdi_device_list)));
    (*tail)->dev = reinterpret_cast<libusb_device*>(&device);
    tail = &(*tail)->next;
    ++count;
  }
  (void)ftdi;
  return count;
}

void ftdi_list_free(ftdi_device_list** list) {
  while (*list) {
    ftdi_device_list* next = (*list)->next;
    free(*list);
    *list = next;
  }
}

void ftdi_list_free2(ftdi_device_list* list) { ftdi_list_free(&list); }

int ftdi_usb_get_strings(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnf_len,
                         char* description, int desc_len, char* serial, int serial_len) {
  const Device* device = reinterpret_cast<const Device*>(dev);
  if (shim.fail == "access") return Error(ftdi, -4, "libusb_open() failed");
  if (manufacturer && mnf_len > 0) snprintf(manufacturer, size_t(mnf_len), "FTDI");
  if (description && desc_len > 0) {
    snprintf(description, size_t(desc_len), "%s", HighSpeed(device->product) ? "Dual RS232-HS" : "FT232R USB UART");
  }
  if (serial && serial_len > 0) snprintf(serial, size_t(serial_len), "%s", device->serial.c_str());
  return 0;
}

int ftdi_usb_open_desc_index(ftdi_context* ftdi, int vendor, int product, const char* description,
                             const char* serial, unsigned int index) {
  Load();
  (void)description;
  for (size_t i = 0; i < shim.devices.size(); ++i) {
    const Device& device = shim.devices[i];
    if (device.vendor != vendor || device.product != product) continue;
    if (serial && device.serial != serial) continue;
    if (index-- == 0) return OpenDevice(ftdi, i);
  }
  return Error(ftdi, -3, "device not found");
}

int ftdi_usb_open_desc(ftdi_context* ftdi, int vendor, int product, const char* description,
                       const char* serial) {
  return ftdi_usb_open_desc_index(ftdi, vendor, product, description, serial, 0);
}

int ftdi_usb_open(ftdi_context* ftdi, int vendor, int product) {
  return ftdi_usb_open_desc_index(ftdi, vendor, product, nullptr, nullptr, 0);
}

int ftdi_usb_open_string(ftdi_context* ftdi, const char* text) {
  Load();
  unsigned vendor = 0, product = 0, index = 0, bus, address;
  char serial[64] = "";
  if (sscanf(text, "d:%u/%u", &bus, &address) == 2) {
    // Every simulated chip is on bus 1, at address 1 upwards in the list.
    if (bus == 1 && address >= 1 && address <= shim.devices.size()) return OpenDevice(ftdi, address - 1);
    return Error(ftdi, -3, "device not found");
  }
  if (sscanf(text, "s:%x:%x:%63s", &vendor, &product, serial) == 3) {
    return ftdi_usb_open_desc_index(ftdi, int(vendor), int(product), nullptr, serial, 0);
  }
  if (sscanf(text, "i:%x:%x:%u", &vendor, &product, &index) >= 2) {
    return ftdi_usb_open_desc_index(ftdi, int(vendor), int(product), nullptr, nullptr, index);
  }
  return Error(ftdi, -11, "illegal description format");
}

int ftdi_usb_close(ftdi_context* ftdi) {
  if (!IsOpen(ftdi)) return Error(ftdi, -3, "usb_release failed");
  Save();
  shim.open_context = nullptr;
  return 0;
}

int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -2, "unable to set latency timer");
  return latency == 0 ? Error(ftdi, -1, "latency out of range. Only valid for 1-255") : 0;
}

int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -1, "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
  shim.bitbang = mode == BITMODE_SYNCBB;
  shim.mask = mode == BITMODE_RESET ? 0 : bitmask;
  DriveChip(MonotonicClockNs() - shim.start_ns);
  return 0;
}

int ftdi_disable_bitbang(ftdi_context* ftdi) { return ftdi_set_bitmode(ftdi, 0, BITMODE_RESET); }

int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -2, "Setting new baudrate failed");
  if (baudrate < 184 || baudrate > 3000000) return Error(ftdi, -1, "Silly baudrate <= 0.");
  shim.baud = unsigned(baudrate);
  return 0;
}

int ftdi_tcioflush(ftdi_context* ftdi) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -1, "FTDI purge of RX buffer failed");
  shim.samples.clear();
  return 0;
}

int ftdi_usb_purge_buffers(ftdi_context* ftdi) { return ftdi_tcioflush(ftdi); }

int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buf, int size) {
  if (!IsOpen(ftdi)) return Error(ftdi, -666, "USB device unavailable");
  return WriteStates(ftdi, buf, size);
}

int ftdi_read_data(ftdi_context* ftdi, unsigned char* buf, int size) {
  if (!IsOpen(ftdi)) return Error(ftdi, -666, "USB device unavailable");
  return ReadSamples(ftdi, buf, size);
}

// The asynchronous transfers: the write is served when it is submitted, the
// read when it is waited for (after the round trip's latency). A transfer
// that fails to start returns null, as libftdi's does.
ftdi_transfer_control* Submit(ftdi_context* ftdi, unsigned char* buf, int size, bool write) {
  if (!IsOpen(ftdi) || shim.unplugged) return nullptr;
  ftdi_transfer_control* tc =
      static_cast<ftdi_transfer_control*>(calloc(1, sizeof(ftdi_transfer_control)));
  tc->ftdi = ftdi;
  tc->buf = buf;
  tc->size = size;
  tc->completed = write ? 1 : 0;
  tc->offset = write ? WriteStates(ftdi, buf, size) : 0;
  return tc;
}

ftdi_transfer_control* ftdi_write_data_submit(ftdi_context* ftdi, unsigned char* buf, int size) {
  return Submit(ftdi, buf, size, true);
}

ftdi_transfer_control* ftdi_read_data_submit(ftdi_context* ftdi, unsigned char* buf, int size) {
  return Submit(ftdi, buf, size, false);
}

int ftdi_transfer_data_done(ftdi_transfer_control* tc) {
  int result = tc->offset;
  if (!tc->completed) {
    result = ReadSamples(tc->ftdi, tc->buf, tc->size);
    // A read that does not get all its bytes times out in libftdi.
    if (result >= 0 && result < tc->size) result = -1;
  }
  free(tc);
  return result;
}

void ftdi_transfer_data_cancel(ftdi_transfer_control* tc, struct timeval*) { free(tc); }

}  // extern "C"

namespace {

int WriteStates(ftdi_context* ftdi, const unsigned char* buf, int size) {
  ++shim.writes;
  if (shim.fail_write && shim.writes >= shim.fail_write) shim.unplugged = true;
  if (shim.unplugged) return Error(ftdi, -4, "usb bulk write failed");
  const uint64_t now = MonotonicClockNs();
  uint64_t t = std::max(now - shim.start_ns, shim.busy_until);
  const uint64_t state_ns = StateNs();
  for (int i = 0; i < size; ++i, t += state_ns) {
    // No state before the real time: where serving the states is slower than
    // their clock, the chip sees them as slowly as the program does.
    t = std::max(t, MonotonicClockNs() - shim.start_ns);
    if (shim.bitbang) shim.samples.push_back(Pins());
    shim.latch = buf[i];
    DriveChip(t);
  }
  shim.busy_until = t;
  shim.reply_at = std::max(now + shim.latency_ns, shim.start_ns + t);
  return size;
}

int ReadSamples(ftdi_context* ftdi, unsigned char* buf, int size) {
  if (shim.unplugged) return Error(ftdi, -4, "usb bulk read failed");
  while (MonotonicClockNs() < shim.reply_at) std::this_thread::yield();
  int n = 0;
  while (n < size && !shim.samples.empty()) {
    buf[n++] = shim.samples.front();
    shim.samples.pop_front();
  }
  return n;
}

}  // namespace

extern "C" {

int ftdi_read_pins(ftdi_context* ftdi, unsigned char* pins) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -1, "read pins failed");
  *pins = Pins();
  return 0;
}

// Written back when the program ends with the chip still open; a state that
// could not be written fails the run.
__attribute__((destructor)) void SaveAtExit() {
  Save();
  if (shim.save_failed) {
    fflush(nullptr);
    _exit(70);
  }
}

}  // extern "C"
