// LD_PRELOAD shim: /dev/gpiochipN and /dev/spidevB.C are served by a chip
// wired straight to their lines, kept in the state file named by
// KESTREL_GPIO_SIM. Any other node in /dev whose name begins with gpiochip or
// spidev is missing (ENOENT), and so is a node of a real GPIO chip or SPI
// device wherever it lies, whether or not the variable is set: nothing run
// under the shim reaches a real GPIO chip or SPI device. What a path names is
// decided as the kernel resolves it (see tools/standin/devicenodes.h). The
// listing of /dev shows only the served devices.
//
// The board it serves comes from the environment:
//   KESTREL_GPIO_CHIPS     the GPIO chips and their line counts,
//                          "gpiochip0=54,gpiochip1=8" (that first one when not set)
//   KESTREL_GPIO_WIRING    the first chip's lines wired to the chip's pins,
//                          "SCK=11,MOSI=10,MISO=9,RST=25[,XTAL=4]" (that when not set);
//                          "~" before a line puts an inverter between it and its pin
//   KESTREL_SPIDEV         the spidev devices, "spidev0.0,spidev0.1" (the first when
//                          not set); their SCK, MOSI and MISO go to the chip's pins
//   KESTREL_SPIDEV_CLOCK_HZ the SPI controller's clock (250000000 when not set): it
//                          gives the fastest speed at most the one asked that an even
//                          divider of its clock makes, and tells it back
//   KESTREL_GPIO_HELD      lines of the first chip that another consumer holds,
//                          "17=spi0 CS0,4=w1-gpio"
//   KESTREL_GPIO_DENIED    when set, opening any served device fails with EACCES
//   KESTREL_GPIO_NS        real time that each ioctl takes, in ns (500 when not set)
//   KESTREL_GPIO_TRACE     when set, each release of lines is told on standard
//                          error with the level RST had at the chip
//
// It answers as the kernel does: a line request holds its lines until its
// descriptor is closed and fails with EBUSY on a line already held; a
// released line is no longer driven and the board pulls it low. The chip's
// clock is the real time since the first device was opened; each ioctl first
// takes its time, then what it sets reaches the chip, and an SPI message then
// clocks every bit at its speed in real time.
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/simstatefile.h"
#include "sim/simwired.h"
#include "tools/standin/devicenodes.h"
#include "tools/standin/forever.h"

namespace {

enum HandleKind { CHIP, REQUEST, SPI };

struct Handle {
  int fd;
  HandleKind kind;
  unsigned chip;                // CHIP: index into the served chips
  std::string node;             // CHIP, SPI: the name in /dev
  std::vector<unsigned> lines;  // REQUEST: offsets on the first chip
  uint64_t outputs = 0;         // REQUEST: which of them are outputs
  uint64_t active_low = 0;      // REQUEST: which are active low (their values inverted)
  uint32_t mode = 0;            // SPI
  uint8_t bits = 8;
  uint32_t speed_hz = 500000;  // as written: the controller makes it ControllerSpeed
};

struct ServedChip {
  std::string name;
  unsigned lines;
};

struct Line {
  bool held = false;  // requested by the program
  bool output = false;
  bool active_low = false;
  bool value = false;    // the level driven
  std::string consumer;  // of a line held by another consumer
};

struct Shim {
  bool configured = false;
  std::vector<ServedChip> chips;
  std::vector<std::string> spidevs;
  int wiring[5] = {-1, -1, -1, -1, -1};  // SCK, MOSI, MISO, RST, XTAL: line offsets
  bool inverted[5] = {};                 // an inverter between the line and its pin
  std::vector<Line> lines;               // of the first chip
  uint64_t ioctl_ns = 500;
  uint64_t spi_clock_hz = 250000000;
  bool denied = false;

  std::vector<Handle> handles;
  std::string state_path;
  int state_fd = -1;  // the state file, locked while the chip is served
  SimState* state = nullptr;
  SimWiredChip* chip = nullptr;
  uint64_t start_ns = 0;
  uint8_t spi_pins = 0;  // what the SPI controller drives on SCK and MOSI
  bool save_failed = false;
  // A folder that holds what stands for /dev in listings (dev/) and for the
  // attributes of the served chips in /sys/bus/gpio/devices (sys/).
  std::string copy;
};

// Made at its first use, which may come before the library's constructors.
Shim& TheShim() {
  static Forever<Shim> shim;
  return shim.value;
}

enum WiredPin { WIRE_SCK, WIRE_MOSI, WIRE_MISO, WIRE_RST, WIRE_XTAL };
constexpr const char* WIRE_NAMES[5] = {"SCK", "MOSI", "MISO", "RST", "XTAL"};
constexpr uint8_t WIRE_PINS[5] = {PIN_SCK, PIN_MOSI, 0, PIN_RST, PIN_XTAL1};

std::string Env(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value ? value : fallback;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

[[noreturn]] void Misconfigured(const char* variable, const std::string& text) {
  fprintf(stderr, "gpio shim: %s: can't read \"%s\"\n", variable, text.c_str());
  _exit(70);
}

void ReadChips() {
  const std::string text = Env("KESTREL_GPIO_CHIPS", "gpiochip0=54");
  for (const std::string& item : Split(text, ',')) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos) Misconfigured("KESTREL_GPIO_CHIPS", text);
    TheShim().chips.push_back({item.substr(0, equals), unsigned(atoi(item.c_str() + equals + 1))});
  }
  if (TheShim().chips.empty() || TheShim().chips[0].lines == 0 || TheShim().chips[0].lines > 1024) {
    Misconfigured("KESTREL_GPIO_CHIPS", text);
  }
  TheShim().lines.resize(TheShim().chips[0].lines);
}

void ReadWiring() {
  const std::string text = Env("KESTREL_GPIO_WIRING", "SCK=11,MOSI=10,MISO=9,RST=25");
  for (const std::string& item : Split(text, ',')) {
    const size_t equals = item.find('=');
    int pin = -1;
    for (int i = 0; i < 5; ++i) {
      if (item.compare(0, equals, WIRE_NAMES[i]) == 0) pin = i;
    }
    if (equals == std::string::npos || pin < 0) Misconfigured("KESTREL_GPIO_WIRING", text);
    const bool inverted = item.compare(equals + 1, 1, "~") == 0;
    const int offset = atoi(item.c_str() + equals + 1 + (inverted ? 1 : 0));
    if (offset < 0 || unsigned(offset) >= TheShim().lines.size())
      Misconfigured("KESTREL_GPIO_WIRING", text);
    TheShim().wiring[pin] = offset;
    TheShim().inverted[pin] = inverted;
  }
}

void ReadHeld() {
  const std::string text = Env("KESTREL_GPIO_HELD", "");
  for (const std::string& item : Split(text, ',')) {
    const size_t equals = item.find('=');
    const int offset = atoi(item.c_str());
    if (equals == std::string::npos || offset < 0 || unsigned(offset) >= TheShim().lines.size()) {
      Misconfigured("KESTREL_GPIO_HELD", text);
    }
    TheShim().lines[offset].consumer = item.substr(equals + 1);
  }
}

void Configure() {
  if (TheShim().configured) return;
  TheShim().configured = true;
  ReadChips();
  ReadWiring();
  ReadHeld();
  TheShim().spidevs = Split(Env("KESTREL_SPIDEV", "spidev0.0"), ',');
  TheShim().ioctl_ns = strtoull(Env("KESTREL_GPIO_NS", "500").c_str(), nullptr, 10);
  TheShim().spi_clock_hz =
      strtoull(Env("KESTREL_SPIDEV_CLOCK_HZ", "250000000").c_str(), nullptr, 10);
  if (TheShim().spi_clock_hz == 0) Misconfigured("KESTREL_SPIDEV_CLOCK_HZ", "0");
  TheShim().denied = getenv("KESTREL_GPIO_DENIED") != nullptr;
}

// A node in /dev that the shim answers for: any gpiochip* or spidev*.
bool Answers(const std::string& name) {
  return name.rfind("gpiochip", 0) == 0 || name.rfind("spidev", 0) == 0;
}

// The kernel's drivers of GPIO chips and spidev devices.
const char* const drivers[] = {"gpiochip", "spi", nullptr};

// ---- the wired chip -------------------------------------------------------

uint64_t ChipNow() { return MonotonicClockNs() - TheShim().start_ns; }

bool LineLevel(int offset) {
  if (offset < 0) return false;
  const Line& line = TheShim().lines[offset];
  return line.held && line.output && line.value;
}

// The level at a chip pin that a line drives, through the inverter if any.
bool PinLevel(int pin) { return LineLevel(TheShim().wiring[pin]) != TheShim().inverted[pin]; }

// Drives the chip's pins from the lines and the SPI controller at chip time now.
void DrivePins(uint64_t now) {
  uint8_t pins = TheShim().spi_pins;
  for (int pin = 0; pin < 5; ++pin) {
    if (PinLevel(pin)) pins |= WIRE_PINS[pin];
  }
  TheShim().chip->Drive(pins, now);
}

bool LineValue(unsigned offset) {
  const Line& line = TheShim().lines[offset];
  if (line.output) return line.value;
  return int(offset) == TheShim().wiring[WIRE_MISO] &&
         TheShim().chip->Miso() != TheShim().inverted[WIRE_MISO];
}

// What keeps the state from being written back at the end; empty when nothing does.
std::string Unwritable(const std::string& path) {
  if (path.empty()) return "no state file named (KESTREL_GPIO_SIM)";
  if (access(path.c_str(), F_OK) == 0) {
    return access(path.c_str(), W_OK) == 0 ? "" : std::string("can't write it: ") + strerror(errno);
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return access(folder.c_str(), W_OK) == 0 ? ""
                                           : std::string("can't create it: ") + strerror(errno);
}

bool LoadChip() {
  if (TheShim().chip) return true;
  TheShim().state_path = Env("KESTREL_GPIO_SIM", "");
  std::string error = Unwritable(TheShim().state_path);
  TheShim().state = new SimState;
  bool timed_out;
  if (error.empty() &&
      SimLockStateFile(TheShim().state_path, &TheShim().state_fd, &timed_out, &error) &&
      SimLoadStateFile(TheShim().state_fd, TheShim().state, &error)) {
    TheShim().chip = new SimWiredChip(*TheShim().state);
    TheShim().start_ns = MonotonicClockNs();
    return true;
  }
  fprintf(stderr, "gpio shim: %s: %s\n", TheShim().state_path.c_str(), error.c_str());
  delete TheShim().state;
  TheShim().state = nullptr;
  if (TheShim().state_fd >= 0) close(TheShim().state_fd);
  TheShim().state_fd = -1;
  return false;
}

void SaveChip() {
  if (!TheShim().chip) return;
  TheShim().chip->StoreState(TheShim().state);
  std::string error;
  if (!SimSaveStateFile(TheShim().state_path, TheShim().state_fd, *TheShim().state, &error)) {
    fprintf(stderr, "gpio shim: %s: %s\n", TheShim().state_path.c_str(), error.c_str());
    TheShim().save_failed = true;
  }
  delete TheShim().chip;
  delete TheShim().state;
  TheShim().chip = nullptr;
  TheShim().state = nullptr;
  close(TheShim().state_fd);
  TheShim().state_fd = -1;
}

// ---- descriptors ----------------------------------------------------------

Handle* Find(int fd) {
  if (fd < 0) return nullptr;
  for (Handle& handle : TheShim().handles) {
    if (handle.fd == fd) return &handle;
  }
  return nullptr;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// A descriptor of /dev/null that stands for a device or a line request.
int NewHandle(Handle handle, int flags) {
  handle.fd = RealOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (handle.fd < 0) return -1;
  TheShim().handles.push_back(handle);
  return handle.fd;
}

int OpenDevice(const std::string& name, int flags) {
  Configure();
  Handle handle = {};
  bool served = false;
  for (unsigned i = 0; i < TheShim().chips.size(); ++i) {
    if (TheShim().chips[i].name == name) {
      handle.kind = CHIP;
      handle.node = name;
      handle.chip = i;
      served = true;
    }
  }
  for (const std::string& spidev : TheShim().spidevs) {
    if (spidev == name) {
      handle.kind = SPI;
      handle.node = name;
      handle.bits = 8;
      handle.speed_hz = 500000;
      served = true;
    }
  }
  if (!served) return Fail(ENOENT);
  if (TheShim().denied) return Fail(EACCES);
  if (!LoadChip()) return Fail(EIO);
  return NewHandle(handle, flags);
}

// Every request line released: its level no longer driven.
void CloseRequest(const Handle& handle) {
  if (getenv("KESTREL_GPIO_TRACE") && !handle.lines.empty()) {
    std::string offsets;
    for (const unsigned offset : handle.lines) {
      if (!offsets.empty()) offsets += ',';
      offsets += std::to_string(offset);
    }
    fprintf(stderr, "gpio shim: lines %s released with RST %s\n", offsets.c_str(),
            PinLevel(WIRE_RST) ? "high" : "low");
  }
  for (const unsigned offset : handle.lines) {
    TheShim().lines[offset] = Line();
  }
  DrivePins(ChipNow());
}

// ---- GPIO ioctls ----------------------------------------------------------

int ChipInfo(const Handle& handle, gpiochip_info* info) {
  memset(info, 0, sizeof *info);
  snprintf(info->name, sizeof info->name, "%s", TheShim().chips[handle.chip].name.c_str());
  snprintf(info->label, sizeof info->label, "kestrel-sim");
  info->lines = TheShim().chips[handle.chip].lines;
  return 0;
}

int LineInfo(const Handle& handle, gpio_v2_line_info* info) {
  const unsigned offset = info->offset;
  if (offset >= TheShim().chips[handle.chip].lines) return Fail(EINVAL);
  memset(info, 0, sizeof *info);
  info->offset = offset;
  if (handle.chip != 0) return 0;
  const Line& line = TheShim().lines[offset];
  const char* consumer = line.held ? "kestrel" : line.consumer.c_str();
  snprintf(info->consumer, sizeof info->consumer, "%s", consumer);
  if (line.held || !line.consumer.empty()) info->flags |= GPIO_V2_LINE_FLAG_USED;
  info->flags |= line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  if (line.active_low) info->flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  return 0;
}

// The same in the first version of the interface.
int LineInfoV1(const Handle& handle, gpioline_info* info) {
  gpio_v2_line_info v2 = {};
  v2.offset = info->line_offset;
  if (LineInfo(handle, &v2) != 0) return -1;
  memset(info, 0, sizeof *info);
  info->line_offset = v2.offset;
  snprintf(info->consumer, sizeof info->consumer, "%s", v2.consumer);
  if (v2.flags & GPIO_V2_LINE_FLAG_USED) info->flags |= GPIOLINE_FLAG_KERNEL;
  if (v2.flags & GPIO_V2_LINE_FLAG_OUTPUT) info->flags |= GPIOLINE_FLAG_IS_OUT;
  if (v2.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) info->flags |= GPIOLINE_FLAG_ACTIVE_LOW;
  return 0;
}

// The flags that the request's configuration gives line i.
uint64_t LineFlags(const gpio_v2_line_config& config, unsigned i) {
  uint64_t flags = config.flags;
  for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
    const gpio_v2_line_config_attribute& attr = config.attrs[a];
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (attr.mask >> i & 1)) flags = attr.attr.flags;
  }
  return flags;
}

bool InitialValue(const gpio_v2_line_config& config, unsigned i) {
  for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
    const gpio_v2_line_config_attribute& attr = config.attrs[a];
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attr.mask >> i & 1)) {
      return attr.attr.values >> i & 1;
    }
  }
  return false;
}

// How a request sets one of its lines: an input, or an output driving
// value; an active-low line's values are the inverse of its levels.
struct LineSetting {
  bool output;
  bool active_low;
  bool value;
};

// The settings that a configuration of the second version of the interface
// gives count lines; false where one asks for both directions.
bool SettingsV2(const gpio_v2_line_config& config, unsigned count,
                std::vector<LineSetting>* settings) {
  settings->clear();
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t flags = LineFlags(config, i);
    if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT)) return false;
    settings->push_back({.output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0,
                         .active_low = (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0,
                         .value = InitialValue(config, i)});
  }
  return true;
}

// The same of the first version's flags and default values.
bool SettingsV1(uint32_t flags, const uint8_t* values, unsigned count,
                std::vector<LineSetting>* settings) {
  settings->clear();
  if ((flags & GPIOHANDLE_REQUEST_INPUT) && (flags & GPIOHANDLE_REQUEST_OUTPUT)) return false;
  for (unsigned i = 0; i < count; ++i) {
    settings->push_back({.output = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0,
                         .active_low = (flags & GPIOHANDLE_REQUEST_ACTIVE_LOW) != 0,
                         .value = values[i] != 0});
  }
  return true;
}

// Sets the request's lines as the settings say.
void Apply(Handle& handle, const std::vector<LineSetting>& settings) {
  handle.outputs = handle.active_low = 0;
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    const LineSetting& setting = settings[i];
    if (setting.output) handle.outputs |= uint64_t(1) << i;
    if (setting.active_low) handle.active_low |= uint64_t(1) << i;
    Line& line = TheShim().lines[handle.lines[i]];
    line.held = true;
    line.output = setting.output;
    line.active_low = setting.active_low;
    line.value = setting.output && setting.value != setting.active_low;
  }
  DrivePins(ChipNow());
}

// A request of count lines at offsets: its descriptor, or -1 with errno set.
int RequestLines(const Handle& chip, const uint32_t* offsets, unsigned count,
                 const std::vector<LineSetting>& settings) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned offset = offsets[i];
    if (offset >= TheShim().chips[chip.chip].lines) return Fail(EINVAL);
    for (unsigned j = 0; j < i; ++j) {
      if (offsets[j] == offset) return Fail(EBUSY);
    }
    if (chip.chip == 0 &&
        (TheShim().lines[offset].held || !TheShim().lines[offset].consumer.empty())) {
      return Fail(EBUSY);
    }
  }
  // Lines of a chip with nothing wired: held by no one, driving nothing.
  const bool wired = chip.chip == 0;
  Handle handle = {};
  handle.kind = REQUEST;
  if (wired) handle.lines.assign(offsets, offsets + count);
  // The new handle may move the others, chip among them.
  const int fd = NewHandle(handle, O_CLOEXEC);
  if (fd >= 0 && wired) Apply(*Find(fd), settings);
  return fd;
}

int RequestLinesV2(const Handle& chip, gpio_v2_line_request* request) {
  const unsigned count = request->num_lines;
  std::vector<LineSetting> settings;
  if (count == 0 || count > GPIO_V2_LINES_MAX || !SettingsV2(request->config, count, &settings)) {
    return Fail(EINVAL);
  }
  const int fd = RequestLines(chip, request->offsets, count, settings);
  if (fd < 0) return -1;
  request->fd = fd;
  return 0;
}

int RequestLinesV1(const Handle& chip, gpiohandle_request* request) {
  const unsigned count = request->lines;
  std::vector<LineSetting> settings;
  if (count == 0 || count > GPIOHANDLES_MAX ||
      !SettingsV1(request->flags, request->default_values, count, &settings)) {
    return Fail(EINVAL);
  }
  const int fd = RequestLines(chip, request->lineoffsets, count, settings);
  if (fd < 0) return -1;
  request->fd = fd;
  return 0;
}

int SetConfigV2(Handle& handle, const gpio_v2_line_config* config) {
  std::vector<LineSetting> settings;
  if (!SettingsV2(*config, unsigned(handle.lines.size()), &settings)) return Fail(EINVAL);
  Apply(handle, settings);
  return 0;
}

int SetConfigV1(Handle& handle, const gpiohandle_config* config) {
  std::vector<LineSetting> settings;
  if (!SettingsV1(config->flags, config->default_values, unsigned(handle.lines.size()),
                  &settings)) {
    return Fail(EINVAL);
  }
  Apply(handle, settings);
  return 0;
}

// Sets the values of the lines in mask (bit i: the request's line i).
int SetValues(const Handle& handle, uint64_t mask, uint64_t bits) {
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if ((mask >> i & 1) && !(handle.outputs >> i & 1)) return Fail(EPERM);
  }
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if (mask >> i & 1)
      TheShim().lines[handle.lines[i]].value = (bits >> i & 1) != (handle.active_low >> i & 1);
  }
  DrivePins(ChipNow());
  return 0;
}

// The values of the request's lines.
uint64_t Values(const Handle& handle) {
  DrivePins(ChipNow());
  uint64_t bits = 0;
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if (LineValue(handle.lines[i]) != (handle.active_low >> i & 1)) bits |= uint64_t(1) << i;
  }
  return bits;
}

int SetValuesV1(const Handle& handle, const gpiohandle_data* data) {
  uint64_t bits = 0;
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if (data->values[i]) bits |= uint64_t(1) << i;
  }
  return SetValues(handle, handle.outputs, bits);
}

int GetValuesV1(const Handle& handle, gpiohandle_data* data) {
  const uint64_t bits = Values(handle);
  memset(data, 0, sizeof *data);
  for (unsigned i = 0; i < handle.lines.size(); ++i) data->values[i] = bits >> i & 1;
  return 0;
}

// ---- SPI ------------------------------------------------------------------

// The fastest speed at most asked that an even divider of the controller's
// clock gives.
uint32_t ControllerSpeed(uint64_t asked) {
  if (asked == 0) return 0;
  uint64_t divider = (TheShim().spi_clock_hz + asked - 1) / asked;
  if (divider < 2) divider = 2;
  if (divider % 2) ++divider;
  return uint32_t(TheShim().spi_clock_hz / divider);
}

// Clocks one transfer through the chip in the request's mode, most
// significant bit first, each half period in real time from begin; returns
// when it is over. SCK idles low, or high with CPOL. Without CPHA MOSI
// changes while SCK idles and MISO is sampled at the leading edge; with CPHA
// MOSI changes at the leading edge and MISO is sampled at the trailing one.
// Each sample is taken as the edge comes, before the chip sees it: a chip of
// another mode is read one bit late, as on real hardware.
void ClockTransfer(const Handle& handle, const spi_ioc_transfer& transfer, uint64_t* begin) {
  const uint64_t speed = ControllerSpeed(transfer.speed_hz ? transfer.speed_hz : handle.speed_hz);
  const uint64_t half_ns = (500000000 + speed - 1) / speed;
  const uint8_t idle = (handle.mode & SPI_CPOL) ? PIN_SCK : 0;
  const uint8_t active = idle ^ PIN_SCK;
  const bool cpha = handle.mode & SPI_CPHA;
  const uint8_t* tx = reinterpret_cast<const uint8_t*>(uintptr_t(transfer.tx_buf));
  uint8_t* rx = reinterpret_cast<uint8_t*>(uintptr_t(transfer.rx_buf));
  uint64_t t = *begin;
  for (unsigned i = 0; i < transfer.len; ++i) {
    const uint8_t out = tx ? tx[i] : 0;
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t mosi = (out >> bit & 1) ? PIN_MOSI : 0;
      TheShim().spi_pins = mosi | (cpha ? active : idle);
      DrivePins(t);
      t += half_ns;
      in = uint8_t(in << 1 | (TheShim().chip->Miso() ? 1 : 0));
      TheShim().spi_pins = mosi | (cpha ? idle : active);
      DrivePins(t);
      t += half_ns;
    }
    if (rx) rx[i] = in;
  }
  TheShim().spi_pins = idle;
  DrivePins(t);
  *begin = t;
}

int SpiMessage(const Handle& handle, unsigned long request, spi_ioc_transfer* transfers) {
  const unsigned count = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
  for (unsigned i = 0; i < count; ++i) {
    if (transfers[i].len > 4096) return Fail(EMSGSIZE);
    if (transfers[i].bits_per_word != 0 && transfers[i].bits_per_word != 8) return Fail(EINVAL);
  }
  uint64_t t = ChipNow();
  unsigned total = 0;
  for (unsigned i = 0; i < count; ++i) {
    ClockTransfer(handle, transfers[i], &t);
    total += transfers[i].len;
  }
  while (ChipNow() < t) {
  }
  return int(total);
}

// As the kernel's spidev: a mode with bits beyond those a device may ask
// for, or one that the controller cannot do, is refused at setup and the
// mode stays as it was. This controller, as a Raspberry Pi's, does the four
// clock modes and either chip-select polarity or none (no chip select is
// wired), eight bits a word, most significant bit first.
int SetSpiMode(Handle& handle, uint32_t mode) {
  constexpr uint32_t CAN = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS;
  if (mode & ~uint32_t(SPI_MODE_USER_MASK) || mode & ~CAN) return Fail(EINVAL);
  handle.mode = mode;
  return 0;
}

int SpiIoctl(Handle& handle, unsigned long request, void* arg) {
  if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
      _IOC_DIR(request) == _IOC_WRITE) {
    return SpiMessage(handle, request, static_cast<spi_ioc_transfer*>(arg));
  }
  switch (request) {
    case SPI_IOC_RD_MODE:
      *static_cast<uint8_t*>(arg) = uint8_t(handle.mode);
      return 0;
    case SPI_IOC_RD_MODE32:
      *static_cast<uint32_t*>(arg) = handle.mode;
      return 0;
    case SPI_IOC_WR_MODE:
      return SetSpiMode(handle, *static_cast<uint8_t*>(arg));
    case SPI_IOC_WR_MODE32:
      return SetSpiMode(handle, *static_cast<uint32_t*>(arg));
    case SPI_IOC_RD_LSB_FIRST:
      *static_cast<uint8_t*>(arg) = (handle.mode & SPI_LSB_FIRST) ? 1 : 0;
      return 0;
    case SPI_IOC_WR_LSB_FIRST:
      return SetSpiMode(handle, *static_cast<uint8_t*>(arg)
                                    ? handle.mode | SPI_LSB_FIRST
                                    : handle.mode & ~uint32_t(SPI_LSB_FIRST));
    case SPI_IOC_RD_BITS_PER_WORD:
      *static_cast<uint8_t*>(arg) = handle.bits;
      return 0;
    case SPI_IOC_WR_BITS_PER_WORD: {
      // 0 stands for 8; the controller shifts bytes only.
      const uint8_t bits = *static_cast<uint8_t*>(arg);
      if (bits != 0 && bits != 8) return Fail(EINVAL);
      handle.bits = 8;
      return 0;
    }
    // The speed written is kept and read back as it is; the transfers run
    // at what the controller makes of it.
    case SPI_IOC_RD_MAX_SPEED_HZ:
      *static_cast<uint32_t*>(arg) = handle.speed_hz;
      return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
      const uint32_t speed = *static_cast<uint32_t*>(arg);
      if (speed == 0 || ControllerSpeed(speed) == 0) return Fail(EINVAL);
      handle.speed_hz = speed;
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

int GpioIoctl(Handle& handle, unsigned long request, void* arg) {
  if (handle.kind == CHIP) {
    switch (request) {
      case GPIO_GET_CHIPINFO_IOCTL:
        return ChipInfo(handle, static_cast<gpiochip_info*>(arg));
      case GPIO_V2_GET_LINEINFO_IOCTL:
        return LineInfo(handle, static_cast<gpio_v2_line_info*>(arg));
      case GPIO_V2_GET_LINE_IOCTL:
        return RequestLinesV2(handle, static_cast<gpio_v2_line_request*>(arg));
      case GPIO_GET_LINEINFO_IOCTL:
        return LineInfoV1(handle, static_cast<gpioline_info*>(arg));
      case GPIO_GET_LINEHANDLE_IOCTL:
        return RequestLinesV1(handle, static_cast<gpiohandle_request*>(arg));
      default:
        return Fail(ENOTTY);
    }
  }
  switch (request) {
    case GPIO_V2_LINE_SET_VALUES_IOCTL: {
      const gpio_v2_line_values* values = static_cast<gpio_v2_line_values*>(arg);
      return SetValues(handle, values->mask, values->bits);
    }
    case GPIO_V2_LINE_GET_VALUES_IOCTL: {
      gpio_v2_line_values* values = static_cast<gpio_v2_line_values*>(arg);
      values->bits = Values(handle) & values->mask;
      return 0;
    }
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
      return SetConfigV2(handle, static_cast<gpio_v2_line_config*>(arg));
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
      return SetValuesV1(handle, static_cast<gpiohandle_data*>(arg));
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
      return GetValuesV1(handle, static_cast<gpiohandle_data*>(arg));
    case GPIOHANDLE_SET_CONFIG_IOCTL:
      return SetConfigV1(handle, static_cast<gpiohandle_config*>(arg));
    default:
      return Fail(ENOTTY);
  }
}

// One ioctl of a served device: it takes the configured time, and then what
// it does reaches the chip (an SPI message clocks its bits after that).
int ServeIoctl(Handle& handle, unsigned long request, void* arg) {
  const uint64_t begin = MonotonicClockNs();
  while (MonotonicClockNs() - begin < TheShim().ioctl_ns) {
  }
  return handle.kind == SPI ? SpiIoctl(handle, request, arg) : GpioIoctl(handle, request, arg);
}

// ---- the listing of /dev --------------------------------------------------

// The device numbers of the served nodes: GPIO chips as a kernel numbers
// them (major 254), spidev devices with spidev's major 153.
constexpr unsigned GPIO_MAJOR = 254, SPIDEV_MAJOR = 153;

bool NodeStatus(const std::string& name, struct stat* info) {
  Configure();
  memset(info, 0, sizeof *info);
  for (unsigned i = 0; i < TheShim().chips.size(); ++i) {
    if (TheShim().chips[i].name == name) info->st_rdev = makedev(GPIO_MAJOR, i);
  }
  for (unsigned i = 0; i < TheShim().spidevs.size(); ++i) {
    if (TheShim().spidevs[i] == name) info->st_rdev = makedev(SPIDEV_MAJOR, i);
  }
  if (info->st_rdev == 0) return Fail(ENOENT) == 0;
  info->st_mode = S_IFCHR | 0660;
  info->st_nlink = 1;
  info->st_ino = info->st_rdev;
  info->st_blksize = 4096;
  return true;
}

std::string NodeOf(int fd) { return Find(fd)->node; }

void WriteText(const std::string& path, const std::string& text) {
  const int fd = RealOpen(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!written) unlink(path.c_str());
}

// Makes the folder of what the shim shows in place of /dev and sysfs, once.
bool MakeCopy() {
  if (!TheShim().copy.empty()) return true;
  char folder[] = "/tmp/gpio-TheShim().XXXXXX";
  if (!mkdtemp(folder)) return false;
  TheShim().copy = folder;
  mkdir((TheShim().copy + "/dev").c_str(), 0700);
  mkdir((TheShim().copy + "/sys").c_str(), 0700);
  for (const std::string& name : TheShim().spidevs) WriteText(TheShim().copy + "/dev/" + name, "");
  for (unsigned i = 0; i < TheShim().chips.size(); ++i) {
    const std::string& name = TheShim().chips[i].name;
    WriteText(TheShim().copy + "/dev/" + name, "");
    mkdir((TheShim().copy + "/sys/" + name).c_str(), 0700);
    WriteText(TheShim().copy + "/sys/" + name + "/dev",
              std::to_string(GPIO_MAJOR) + ":" + std::to_string(i) + "\n");
  }
  return true;
}

// The listing of /dev holds the served nodes only, and each served chip has
// its device numbers in /sys/bus/gpio/devices/NAME/dev, as libgpiod 1.x
// checks.
bool Shows(const std::string& resolved, std::string* instead) {
  constexpr char sysfs[] = "/sys/bus/gpio/devices/";
  Configure();
  if (resolved == "/dev") {
    if (!MakeCopy()) return false;
    *instead = TheShim().copy + "/dev";
    return true;
  }
  if (resolved.rfind(sysfs, 0) != 0) return false;
  const std::string rest = resolved.substr(sizeof sysfs - 1);
  for (const ServedChip& chip : TheShim().chips) {
    if (rest != chip.name + "/dev" && rest != chip.name) continue;
    if (!MakeCopy()) return false;
    *instead = TheShim().copy + "/sys/" + rest;
    return true;
  }
  return false;
}

// Removes a folder that holds files and folders of files.
void RemoveTree(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = folder + "/" + entry->d_name;
      if (unlink(path.c_str()) != 0) RemoveTree(path);
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

void RemoveDevCopy() {
  if (!TheShim().copy.empty()) RemoveTree(TheShim().copy);
}

// Writes the state back at exit when a device is still open, and removes the
// stand-in folder. A state that could not be written back fails the run.
__attribute__((destructor)) void SaveAtExit() {
  SaveChip();
  RemoveDevCopy();
  if (TheShim().save_failed) {
    fflush(nullptr);
    _exit(70);
  }
}

bool Owns(int fd) { return Find(fd) != nullptr; }

int Ioctl(int fd, unsigned long request, void* arg) { return ServeIoctl(*Find(fd), request, arg); }

// A request's lines are released when its descriptor is closed; the state
// is written back when the last descriptor is.
void Closing(int fd) {
  Handle* handle = Find(fd);
  if (handle->kind == REQUEST) CloseRequest(*handle);
  TheShim().handles.erase(TheShim().handles.begin() + (handle - TheShim().handles.data()));
  if (TheShim().handles.empty()) SaveChip();
}

}  // namespace

const NodeStandIn node_stand_in = {
    .answers = Answers,
    .drivers = drivers,
    .open = OpenDevice,
    .owns = Owns,
    .ioctl = Ioctl,
    .closing = Closing,
    .shows = Shows,
    .status = NodeStatus,
    .node_of = NodeOf,
};
