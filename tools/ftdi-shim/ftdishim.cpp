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
// samples the pins, then drives the outputs, at 16 times the chip's baud
// rate; the read stream is one byte behind; the pins hold their value
// between writes. As libftdi, the baud rate given in bit-bang mode is
// multiplied by 4, and one that the chip's divisors cannot make within 5 %
// is refused: so the states run at 64 times the value given.
// KESTREL_FTDI_CLOCK_FACTOR (4 when not set) is that multiplier of the
// states' clock, for chips and libraries that count the baud rate otherwise.
//
// The samples come back as FTDI's AN232B-04 tells: the chip sends a USB
// packet (62 bytes of data on a full-speed chip, 510 on a high-speed one)
// as soon as it has that many, and what is left after the last full packet
// when its latency timer runs out: the value set with
// ftdi_set_latency_timer (16 ms until then), or KESTREL_FTDI_LATENCY_US.
//
// Out of bit-bang mode the lines are the serial port's: TXD (D0) idles
// high, RTS# (D2) and DTR# (D4) are the inverse of the modem-control state
// that ftdi_setrts and ftdi_setdtr set (both off when the chip is opened, so
// both pins high), the others are inputs.
//
// KESTREL_FTDI_FAIL makes things go wrong: "access" (opening is denied, as
// without the udev rule), "claim" (the kernel's serial driver keeps the
// chip), "transfer:N" (the chip is unplugged at the N-th write: that write
// and all after it fail).
#include <ftdi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/port.h"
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

// A sample of the pins, with the chip time when it was taken.
struct Sample {
  uint8_t pins;
  uint64_t at;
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
  unsigned baud = 9600;       // as given
  unsigned clock_factor = 4;  // the states run this many times faster than 16 x baud
  bool bitbang = false;       // synchronous bit-bang: the pins are sampled
  bool bitbang_enabled = false;  // any bit-bang mode: libftdi multiplies the baud rate
  bool dtr = false, rts = false;  // the modem-control state
  uint64_t start_ns = 0;     // the chip's time 0
  uint64_t busy_until = 0;   // chip time when the last state written has been clocked
  uint64_t latency_ns = 0;   // the latency timer
  bool latency_fixed = false;  // by KESTREL_FTDI_LATENCY_US
  unsigned packet_bytes = 62;  // data bytes of a USB packet
  uint64_t packet_sent = 0;  // chip time when the last packet of samples went out
  std::deque<Sample> samples;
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
  shim.clock_factor = factor && atoi(factor) > 0 ? unsigned(atoi(factor)) : 4;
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
  if (shim.state->chip != SIM_CHIP_NONE) {
    memcpy(shim.state->flash, shim.chip->Flash(), shim.state->CodeSize());
  }
  shim.state->lock = shim.chip->LockLevel();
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

void DriveChip(uint64_t now_ns);

// The lines as the serial port has them: TXD high, RTS# and DTR# from the
// modem-control state, the rest inputs.
void SerialPortLines() {
  shim.mask = 1u << 0 | 1u << 2 | 1u << 4;
  shim.latch = uint8_t(1u << 0 | (shim.rts ? 0 : 1u << 2) | (shim.dtr ? 0 : 1u << 4));
  DriveChip(MonotonicClockNs() - shim.start_ns);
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
  if (shim.state->chip != SIM_CHIP_NONE) {
    memcpy(shim.chip->Flash(), shim.state->flash, shim.state->CodeSize());
  }
  const Device& device = shim.devices[position];
  ftdi->type = HighSpeed(device.product) ? (device.product == 0x6014 ? TYPE_232H : TYPE_2232H)
                                         : TYPE_R;
  const char* latency = getenv("KESTREL_FTDI_LATENCY_US");
  shim.latency_fixed = latency != nullptr;
  shim.latency_ns = latency ? strtoull(latency, nullptr, 10) * 1000 : 16000000;
  shim.packet_bytes = HighSpeed(device.product) ? 510 : 62;
  shim.open_context = ftdi;
  shim.bitbang = shim.bitbang_enabled = false;
  shim.dtr = shim.rts = false;
  shim.samples.clear();
  shim.start_ns = MonotonicClockNs();
  shim.busy_until = 0;
  shim.packet_sent = 0;
  shim.chip_pins = PIN_VCC;
  shim.chip->SetPins(shim.chip_pins, 0);
  SerialPortLines();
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

// The baud rate that the chip's divisors make nearest to baud, as libftdi
// works it out (FTDI's AN120): a 3 MHz base divided by 1, 1.5, 2, or 2 and
// more in eighths; a high-speed chip also has a 12 MHz base.
int NearestBaud(unsigned baud, unsigned clock, unsigned divider) {
  if (baud >= clock / divider) return int(clock / divider);
  if (baud >= clock / (divider + divider / 2)) return int(clock / (divider + divider / 2));
  if (baud >= clock / (2 * divider)) return int(clock / (2 * divider));
  // Eighths of the divisor, and one bit more for the rounding.
  const unsigned sixteenths = clock * 16 / divider / baud;
  unsigned eighths = sixteenths / 2 + (sixteenths & 1);
  if (eighths > 0x20000) eighths = 0x1FFFF;
  const unsigned twice = clock * 16 / divider / eighths;
  return int(twice / 2 + (twice & 1));
}

int ChipBaud(const ftdi_context* ftdi, int baud) {
  if (baud <= 0) return -1;
  const bool high_speed = ftdi->type == TYPE_2232H || ftdi->type == TYPE_4232H || ftdi->type == TYPE_232H;
  if (high_speed && uint64_t(baud) * 10 > 120000000 / 0x3FFF) return NearestBaud(unsigned(baud), 120000000, 10);
  return NearestBaud(unsigned(baud), 48000000, 16);
}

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

// The texts as libftdi reads them: d:BUS/ADDRESS, i:VENDOR:PRODUCT[:INDEX]
// and s:VENDOR:PRODUCT:SERIAL, the numbers as C writes them (0x hex, a
// leading 0 octal, else decimal).
int ftdi_usb_open_string(ftdi_context* ftdi, const char* text) {
  Load();
  if (text[0] == 0 || text[1] != ':') return Error(ftdi, -11, "illegal description format");
  if (text[0] == 'd') {
    unsigned bus, address;
    if (sscanf(text + 2, "%u/%u", &bus, &address) != 2) return Error(ftdi, -11, "illegal description format");
    // Every simulated chip is on bus 1, at address 1 upwards in the list.
    if (bus == 1 && address >= 1 && address <= shim.devices.size()) return OpenDevice(ftdi, address - 1);
    return Error(ftdi, -3, "device not found");
  }
  if (text[0] != 'i' && text[0] != 's') return Error(ftdi, -11, "illegal description format");
  errno = 0;
  char* end;
  const unsigned long vendor = strtoul(text + 2, &end, 0);
  if (*end != ':' || end == text + 2 || errno != 0) return Error(ftdi, -11, "illegal description format");
  const char* start = end + 1;
  const unsigned long product = strtoul(start, &end, 0);
  if (end == start || errno != 0) return Error(ftdi, -11, "illegal description format");
  unsigned long index = 0;
  const char* serial = nullptr;
  if (text[0] == 'i' && *end != 0) {
    if (*end != ':') return Error(ftdi, -11, "illegal description format");
    start = end + 1;
    index = strtoul(start, &end, 0);
    if (*end != 0 || end == start || errno != 0) return Error(ftdi, -11, "illegal description format");
  }
  if (text[0] == 's') {
    if (*end != ':') return Error(ftdi, -11, "illegal description format");
    serial = end + 1;
  }
  return ftdi_usb_open_desc_index(ftdi, int(vendor), int(product), nullptr, serial, unsigned(index));
}

int ftdi_usb_close(ftdi_context* ftdi) {
  if (!IsOpen(ftdi)) return Error(ftdi, -3, "usb_release failed");
  Save();
  shim.open_context = nullptr;
  return 0;
}

int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  if (latency < 1) return Error(ftdi, -1, "latency out of range. Only valid for 1-255");
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -2, "unable to set latency timer");
  if (!shim.latency_fixed) shim.latency_ns = uint64_t(latency) * 1000000;
  return 0;
}

int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode) {
  if (!IsOpen(ftdi) || shim.unplugged) return Error(ftdi, -1, "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
  shim.bitbang = mode == BITMODE_SYNCBB;
  shim.bitbang_enabled = mode != BITMODE_RESET;
  if (mode == BITMODE_RESET) {
    SerialPortLines();
    return 0;
  }
  shim.mask = bitmask;
  DriveChip(MonotonicClockNs() - shim.start_ns);
  return 0;
}

// The modem-control lines: they reach the pins only out of bit-bang mode.
int SetModemLines(ftdi_context* ftdi, int dtr, int rts, const char* failure) {
  if (!IsOpen(ftdi)) return Error(ftdi, -2, "USB device unavailable");
  if (shim.unplugged) return Error(ftdi, -1, failure);
  if (dtr >= 0) shim.dtr = dtr != 0;
  if (rts >= 0) shim.rts = rts != 0;
  if (!shim.bitbang_enabled) SerialPortLines();
  return 0;
}

int ftdi_setdtr(ftdi_context* ftdi, int state) { return SetModemLines(ftdi, state, -1, "set dtr failed"); }

int ftdi_setrts(ftdi_context* ftdi, int state) { return SetModemLines(ftdi, -1, state, "set of rts failed"); }

int ftdi_setdtr_rts(ftdi_context* ftdi, int dtr, int rts) {
  return SetModemLines(ftdi, dtr, rts, "set of rts/dtr failed");
}

int ftdi_disable_bitbang(ftdi_context* ftdi) { return ftdi_set_bitmode(ftdi, 0, BITMODE_RESET); }

int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate) {
  if (!IsOpen(ftdi)) return Error(ftdi, -3, "USB device unavailable");
  const int asked = shim.bitbang_enabled ? baudrate * 4 : baudrate;
  const int actual = ChipBaud(ftdi, asked);
  if (actual <= 0) return Error(ftdi, -1, "Silly baudrate <= 0.");
  // Within about 5 %, as libftdi checks.
  if (actual * 2 < asked || (actual < asked ? actual * 21 < asked * 20 : asked * 21 < actual * 20)) {
    return Error(ftdi, -1, "Unsupported baudrate. Note: bitbang baudrates are automatically multiplied by 4");
  }
  if (shim.unplugged) return Error(ftdi, -2, "Setting new baudrate failed");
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
    if (shim.bitbang) shim.samples.push_back({Pins(), t});
    shim.latch = buf[i];
    DriveChip(t);
  }
  shim.busy_until = t;
  return size;
}

// The chip time when the first count samples have reached the host: packet
// by packet, each sent once it is full, or when the latency timer, started
// by its first sample, runs out.
uint64_t DeliveredAt(size_t count) {
  uint64_t sent = shim.packet_sent;
  for (size_t first = 0; first < count;) {
    const uint64_t deadline = std::max(sent, shim.samples[first].at) + shim.latency_ns;
    size_t end = first;
    while (end < count && end - first < shim.packet_bytes && shim.samples[end].at <= deadline) ++end;
    sent = end - first == shim.packet_bytes ? shim.samples[end - 1].at : deadline;
    first = end;
  }
  return sent;
}

// Waits until the host's clock reaches ns, sleeping through all but the last
// stretch.
void WaitUntil(uint64_t ns) {
  for (uint64_t now = MonotonicClockNs(); now < ns; now = MonotonicClockNs()) {
    if (ns - now > 300000) {
      usleep(useconds_t((ns - now) / 1000 - 200));
    } else {
      std::this_thread::yield();
    }
  }
}

int ReadSamples(ftdi_context* ftdi, unsigned char* buf, int size) {
  if (shim.unplugged) return Error(ftdi, -4, "usb bulk read failed");
  const size_t n = std::min(size_t(std::max(size, 0)), shim.samples.size());
  if (n == 0) return 0;
  shim.packet_sent = DeliveredAt(n);
  WaitUntil(shim.start_ns + shim.packet_sent);
  for (size_t i = 0; i < n; ++i) {
    buf[i] = shim.samples.front().pins;
    shim.samples.pop_front();
  }
  return int(n);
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
