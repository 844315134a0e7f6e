// A stand-in for libftdi1: the functions that kestrel calls, serving the
// simulated FTDI bus (tools/standin/ftdibus.h, which says how it is set up)
// as libftdi does. Preload it (or link it before libftdi1): it defines every
// function it serves and calls nothing of the real library, so no USB device
// is ever reached through it.
//
// As libftdi: the baud rate given in bit-bang mode is multiplied by 4, and
// one that the chip's divisors cannot make within 5 % is refused, so that
// the states run at 64 times the value given (the bus's clock factor 4);
// the latency timer is 16 ms until it is set; i: and s: texts read their IDs
// as C numbers. KESTREL_FTDI_FAIL=access denies the opening (as without the
// udev rule), =claim leaves the chip to the kernel's serial driver.
#include <ftdi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/standin/ftdibus.h"

namespace {

// Never destroyed: the state is written back at exit, after the
// destructors of static objects.
FtdiBus& bus = *new FtdiBus;
ftdi_context* open_context = nullptr;
bool save_failed = false;

// libftdi's clock in bit-bang mode: 4 times the baud value, 16 states a baud.
constexpr unsigned CLOCK_FACTOR = 4;

void Load() {
  if (!open_context) bus.Load(CLOCK_FACTOR);
}

int Error(ftdi_context* ftdi, int code, const char* text) {
  if (ftdi) ftdi->error_str = text;
  return code;
}

void Close() {
  std::string error;
  if (!bus.Close(&error)) {
    fprintf(stderr, "ftdi shim: %s\n", error.c_str());
    save_failed = true;
  }
  open_context = nullptr;
}

// Opens the chip on the bus at position: the target is loaded from the state file.
int OpenDevice(ftdi_context* ftdi, size_t position) {
  if (bus.Fail() == "access") return Error(ftdi, -4, "libusb_open() failed");
  if (bus.Fail() == "claim") {
    return Error(ftdi, -5,
                 "unable to claim usb device. Make sure the default FTDI driver is not in use");
  }
  if (open_context) return Error(ftdi, -5, "unable to claim usb device (already open)");
  std::string error;
  if (!bus.Open(position, &error)) {
    fprintf(stderr, "ftdi shim: %s\n", error.c_str());
    return Error(ftdi, -4,
                 getenv("KESTREL_FTDI_SIM") && *getenv("KESTREL_FTDI_SIM")
                     ? "libusb_open() failed (bad state file)"
                     : "libusb_open() failed (no KESTREL_FTDI_SIM)");
  }
  const uint16_t product = bus.Chips()[position].product;
  ftdi->type = FtdiHighSpeed(product) ? (product == 0x6014 ? TYPE_232H : TYPE_2232H) : TYPE_R;
  open_context = ftdi;
  return 0;
}

bool IsOpen(ftdi_context* ftdi) { return ftdi && ftdi == open_context; }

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
  const bool high_speed =
      ftdi->type == TYPE_2232H || ftdi->type == TYPE_4232H || ftdi->type == TYPE_232H;
  if (high_speed && uint64_t(baud) * 10 > 120000000 / 0x3FFF)
    return NearestBaud(unsigned(baud), 120000000, 10);
  return NearestBaud(unsigned(baud), 48000000, 16);
}

int WriteStates(ftdi_context* ftdi, const unsigned char* buf, int size) {
  return bus.Write(buf, size_t(size)) ? size : Error(ftdi, -4, "usb bulk write failed");
}

// As many samples as asked, once they have come; what is there when fewer
// are to come.
int ReadSamples(ftdi_context* ftdi, unsigned char* buf, int size) {
  if (bus.Unplugged()) return Error(ftdi, -4, "usb bulk read failed");
  return int(bus.Take(buf, bus.WaitFor(size_t(size))));
}

}  // namespace

extern "C" {

// Present in the stand-in only: a test checks for it before it opens a chip.
int kestrel_ftdi_shim_loaded() { return 1; }

// What the released chip left on the lines, for the tests: the lines driven
// and the target chip's pins as last driven.
unsigned kestrel_ftdi_shim_mask() { return bus.Mask(); }
unsigned kestrel_ftdi_shim_chip_pins() { return bus.ChipPins(); }
// Unplugs the chip at the next write, for a test that cannot know how many
// transfers come before the moment it means.
void kestrel_ftdi_shim_unplug() { bus.UnplugAtNextWrite(); }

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
  if (IsOpen(ftdi)) Close();
}

void ftdi_free(ftdi_context* ftdi) {
  ftdi_deinit(ftdi);
  free(ftdi);
}

int ftdi_set_interface(ftdi_context* ftdi, enum ftdi_interface interface) {
  if (interface < INTERFACE_ANY || interface > INTERFACE_D)
    return Error(ftdi, -1, "Unknown interface");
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
  for (const FtdiBusChip& chip : bus.Chips()) {
    if (chip.vendor != vendor || chip.product != product) continue;
    *tail = static_cast<ftdi_device_list*>(calloc(1, sizeof(ftdi_device_list)));
    (*tail)->dev = reinterpret_cast<libusb_device*>(const_cast<FtdiBusChip*>(&chip));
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
  const FtdiBusChip* chip = reinterpret_cast<const FtdiBusChip*>(dev);
  if (bus.Fail() == "access") return Error(ftdi, -4, "libusb_open() failed");
  if (manufacturer && mnf_len > 0) snprintf(manufacturer, size_t(mnf_len), "FTDI");
  if (description && desc_len > 0) {
    snprintf(description, size_t(desc_len), "%s",
             FtdiHighSpeed(chip->product) ? "Dual RS232-HS" : "FT232R USB UART");
  }
  if (serial && serial_len > 0) snprintf(serial, size_t(serial_len), "%s", chip->serial.c_str());
  return 0;
}

int ftdi_usb_open_desc_index(ftdi_context* ftdi, int vendor, int product, const char* description,
                             const char* serial, unsigned int index) {
  Load();
  (void)description;
  for (size_t i = 0; i < bus.Chips().size(); ++i) {
    const FtdiBusChip& chip = bus.Chips()[i];
    if (chip.vendor != vendor || chip.product != product) continue;
    if (serial && chip.serial != serial) continue;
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
    unsigned bus_number, address;
    if (sscanf(text + 2, "%u/%u", &bus_number, &address) != 2) {
      return Error(ftdi, -11, "illegal description format");
    }
    // Every simulated chip is on bus 1, at address 1 upwards in the list.
    if (bus_number == 1 && address >= 1 && address <= bus.Chips().size()) {
      return OpenDevice(ftdi, address - 1);
    }
    return Error(ftdi, -3, "device not found");
  }
  if (text[0] != 'i' && text[0] != 's') return Error(ftdi, -11, "illegal description format");
  errno = 0;
  char* end;
  const unsigned long vendor = strtoul(text + 2, &end, 0);
  if (*end != ':' || end == text + 2 || errno != 0)
    return Error(ftdi, -11, "illegal description format");
  const char* start = end + 1;
  const unsigned long product = strtoul(start, &end, 0);
  if (end == start || errno != 0) return Error(ftdi, -11, "illegal description format");
  unsigned long index = 0;
  const char* serial = nullptr;
  if (text[0] == 'i' && *end != 0) {
    if (*end != ':') return Error(ftdi, -11, "illegal description format");
    start = end + 1;
    index = strtoul(start, &end, 0);
    if (*end != 0 || end == start || errno != 0)
      return Error(ftdi, -11, "illegal description format");
  }
  if (text[0] == 's') {
    if (*end != ':') return Error(ftdi, -11, "illegal description format");
    serial = end + 1;
  }
  return ftdi_usb_open_desc_index(ftdi, int(vendor), int(product), nullptr, serial,
                                  unsigned(index));
}

int ftdi_usb_close(ftdi_context* ftdi) {
  if (!IsOpen(ftdi)) return Error(ftdi, -3, "usb_release failed");
  Close();
  return 0;
}

int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency) {
  if (latency < 1) return Error(ftdi, -1, "latency out of range. Only valid for 1-255");
  if (!IsOpen(ftdi) || bus.Unplugged()) return Error(ftdi, -2, "unable to set latency timer");
  bus.SetLatencyNs(uint64_t(latency) * 1000000);
  return 0;
}

int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode) {
  if (!IsOpen(ftdi) || bus.Unplugged()) {
    return Error(ftdi, -1, "unable to configure bitbang mode. Perhaps not a BM/2232C type chip?");
  }
  bus.SetBitMode(bitmask, mode != BITMODE_RESET, mode == BITMODE_SYNCBB);
  return 0;
}

int ftdi_disable_bitbang(ftdi_context* ftdi) { return ftdi_set_bitmode(ftdi, 0, BITMODE_RESET); }

// The modem-control lines: they reach the pins only out of bit-bang mode.
int SetModemLines(ftdi_context* ftdi, int dtr, int rts, const char* failure) {
  if (!IsOpen(ftdi)) return Error(ftdi, -2, "USB device unavailable");
  if (bus.Unplugged()) return Error(ftdi, -1, failure);
  bus.SetModemLines(dtr, rts);
  return 0;
}

int ftdi_setdtr(ftdi_context* ftdi, int state) {
  return SetModemLines(ftdi, state, -1, "set dtr failed");
}

int ftdi_setrts(ftdi_context* ftdi, int state) {
  return SetModemLines(ftdi, -1, state, "set of rts failed");
}

int ftdi_setdtr_rts(ftdi_context* ftdi, int dtr, int rts) {
  return SetModemLines(ftdi, dtr, rts, "set of rts/dtr failed");
}

int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate) {
  if (!IsOpen(ftdi)) return Error(ftdi, -3, "USB device unavailable");
  const int asked = bus.Bitbang() ? baudrate * 4 : baudrate;
  const int actual = ChipBaud(ftdi, asked);
  if (actual <= 0) return Error(ftdi, -1, "Silly baudrate <= 0.");
  // Within about 5 %, as libftdi checks.
  if (actual * 2 < asked ||
      (actual < asked ? actual * 21 < asked * 20 : asked * 21 < actual * 20)) {
    return Error(ftdi, -1,
                 "Unsupported baudrate. Note: bitbang baudrates are automatically multiplied by 4");
  }
  if (bus.Unplugged()) return Error(ftdi, -2, "Setting new baudrate failed");
  bus.SetBaud(unsigned(baudrate));
  return 0;
}

int ftdi_tcioflush(ftdi_context* ftdi) {
  if (!IsOpen(ftdi) || bus.Unplugged()) return Error(ftdi, -1, "FTDI purge of RX buffer failed");
  bus.Purge();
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
// read when it is waited for (once its samples have come). A transfer that
// fails to start returns null, as libftdi's does.
ftdi_transfer_control* Submit(ftdi_context* ftdi, unsigned char* buf, int size, bool write) {
  if (!IsOpen(ftdi) || bus.Unplugged()) return nullptr;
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

int ftdi_read_pins(ftdi_context* ftdi, unsigned char* pins) {
  if (!IsOpen(ftdi) || bus.Unplugged()) return Error(ftdi, -1, "read pins failed");
  *pins = bus.Pins();
  return 0;
}

// Written back when the program ends with the chip still open; a state that
// could not be written fails the run.
__attribute__((destructor)) void SaveAtExit() {
  if (open_context) Close();
  if (save_failed) {
    fflush(nullptr);
    _exit(70);
  }
}

}  // extern "C"
