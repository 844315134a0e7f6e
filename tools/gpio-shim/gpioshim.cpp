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
//                          "SCK=11,MOSI=10,MISO=9,RST=25[,XTAL=4]" (that when not set)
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
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/simstatefile.h"
#include "sim/simwired.h"
#include "tools/standin/devicenodes.h"

namespace {

enum HandleKind { CHIP, REQUEST, SPI };

struct Handle {
  int fd;
  HandleKind kind;
  unsigned chip;                 // CHIP: index into the served chips
  std::vector<unsigned> lines;   // REQUEST: offsets on the first chip
  uint64_t outputs = 0;          // REQUEST: which of them are outputs
  uint8_t mode = 0;              // SPI
  uint8_t bits = 8;
  uint8_t lsb_first = 0;
  uint32_t speed_hz = 500000;
};

struct ServedChip {
  std::string name;
  unsigned lines;
};

struct Line {
  bool held = false;       // requested by the program
  bool output = false;
  bool value = false;      // as driven
  std::string consumer;    // of a line held by another consumer
};

struct Shim {
  bool configured = false;
  std::vector<ServedChip> chips;
  std::vector<std::string> spidevs;
  int wiring[5] = {-1, -1, -1, -1, -1};  // SCK, MOSI, MISO, RST, XTAL: line offsets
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
  std::string dev_copy;  // a folder that stands for /dev in listings
};

Shim shim;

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
    shim.chips.push_back({item.substr(0, equals), unsigned(atoi(item.c_str() + equals + 1))});
  }
  if (shim.chips.empty() || shim.chips[0].lines == 0 || shim.chips[0].lines > 1024) {
    Misconfigured("KESTREL_GPIO_CHIPS", text);
  }
  shim.lines.resize(shim.chips[0].lines);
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
    const int offset = atoi(item.c_str() + equals + 1);
    if (offset < 0 || unsigned(offset) >= shim.lines.size()) Misconfigured("KESTREL_GPIO_WIRING", text);
    shim.wiring[pin] = offset;
  }
}

void ReadHeld() {
  const std::string text = Env("KESTREL_GPIO_HELD", "");
  for (const std::string& item : Split(text, ',')) {
    const size_t equals = item.find('=');
    const int offset = atoi(item.c_str());
    if (equals == std::string::npos || offset < 0 || unsigned(offset) >= shim.lines.size()) {
      Misconfigured("KESTREL_GPIO_HELD", text);
    }
    shim.lines[offset].consumer = item.substr(equals + 1);
  }
}

void Configure() {
  if (shim.configured) return;
  shim.configured = true;
  ReadChips();
  ReadWiring();
  ReadHeld();
  shim.spidevs = Split(Env("KESTREL_SPIDEV", "spidev0.0"), ',');
  shim.ioctl_ns = strtoull(Env("KESTREL_GPIO_NS", "500").c_str(), nullptr, 10);
  shim.spi_clock_hz = strtoull(Env("KESTREL_SPIDEV_CLOCK_HZ", "250000000").c_str(), nullptr, 10);
  if (shim.spi_clock_hz == 0) Misconfigured("KESTREL_SPIDEV_CLOCK_HZ", "0");
  shim.denied = getenv("KESTREL_GPIO_DENIED") != nullptr;
}

// A node in /dev that the shim answers for: any gpiochip* or spidev*.
bool Answers(const std::string& name) {
  return name.rfind("gpiochip", 0) == 0 || name.rfind("spidev", 0) == 0;
}

// The kernel's drivers of GPIO chips and spidev devices.
const char* const drivers[] = {"gpiochip", "spi", nullptr};

// ---- the wired chip -------------------------------------------------------

uint64_t ChipNow() { return MonotonicClockNs() - shim.start_ns; }

bool LineLevel(int offset) {
  if (offset < 0) return false;
  const Line& line = shim.lines[offset];
  return line.held && line.output && line.value;
}

// Drives the chip's pins from the lines and the SPI controller at chip time now.
void DrivePins(uint64_t now) {
  uint8_t pins = shim.spi_pins;
  for (int pin = 0; pin < 5; ++pin) {
    if (LineLevel(shim.wiring[pin])) pins |= WIRE_PINS[pin];
  }
  shim.chip->Drive(pins, now);
}

bool LineValue(unsigned offset) {
  const Line& line = shim.lines[offset];
  if (line.output) return line.value;
  return int(offset) == shim.wiring[WIRE_MISO] && shim.chip->Miso();
}

// What keeps the state from being written back at the end; empty when nothing does.
std::string Unwritable(const std::string& path) {
  if (path.empty()) return "no state file named (KESTREL_GPIO_SIM)";
  if (access(path.c_str(), F_OK) == 0) {
    return access(path.c_str(), W_OK) == 0 ? "" : std::string("can't write it: ") + strerror(errno);
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return access(folder.c_str(), W_OK) == 0 ? "" : std::string("can't create it: ") + strerror(errno);
}

bool LoadChip() {
  if (shim.chip) return true;
  shim.state_path = Env("KESTREL_GPIO_SIM", "");
  std::string error = Unwritable(shim.state_path);
  shim.state = new SimState;
  bool timed_out;
  if (error.empty() && SimLockStateFile(shim.state_path, &shim.state_fd, &timed_out, &error) &&
      SimLoadStateFile(shim.state_fd, shim.state, &error)) {
    shim.chip = new SimWiredChip(*shim.state);
    shim.start_ns = MonotonicClockNs();
    return true;
  }
  fprintf(stderr, "gpio shim: %s: %s\n", shim.state_path.c_str(), error.c_str());
  delete shim.state;
  shim.state = nullptr;
  if (shim.state_fd >= 0) close(shim.state_fd);
  shim.state_fd = -1;
  return false;
}

void SaveChip() {
  if (!shim.chip) return;
  shim.chip->StoreState(shim.state);
  std::string error;
  if (!SimSaveStateFile(shim.state_path, shim.state_fd, *shim.state, &error)) {
    fprintf(stderr, "gpio shim: %s: %s\n", shim.state_path.c_str(), error.c_str());
    shim.save_failed = true;
  }
  delete shim.chip;
  delete shim.state;
  shim.chip = nullptr;
  shim.state = nullptr;
  close(shim.state_fd);
  shim.state_fd = -1;
}

// ---- descriptors ----------------------------------------------------------

Handle* Find(int fd) {
  if (fd < 0) return nullptr;
  for (Handle& handle : shim.handles) {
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
  shim.handles.push_back(handle);
  return handle.fd;
}

int OpenDevice(const std::string& name, int flags) {
  Configure();
  Handle handle = {};
  bool served = false;
  for (unsigned i = 0; i < shim.chips.size(); ++i) {
    if (shim.chips[i].name == name) {
      handle.kind = CHIP;
      handle.chip = i;
      served = true;
    }
  }
  for (const std::string& spidev : shim.spidevs) {
    if (spidev == name) {
      handle.kind = SPI;
      handle.bits = 8;
      handle.speed_hz = 500000;
      served = true;
    }
  }
  if (!served) return Fail(ENOENT);
  if (shim.denied) return Fail(EACCES);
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
            LineLevel(shim.wiring[WIRE_RST]) ? "high" : "low");
  }
  for (const unsigned offset : handle.lines) {
    shim.lines[offset] = Line();
  }
  DrivePins(ChipNow());
}

// ---- GPIO ioctls ----------------------------------------------------------

int ChipInfo(const Handle& handle, gpiochip_info* info) {
  memset(info, 0, sizeof *info);
  snprintf(info->name, sizeof info->name, "%s", shim.chips[handle.chip].name.c_str());
  snprintf(info->label, sizeof info->label, "kestrel-sim");
  info->lines = shim.chips[handle.chip].lines;
  return 0;
}

int LineInfo(const Handle& handle, gpio_v2_line_info* info) {
  const unsigned offset = info->offset;
  if (offset >= shim.chips[handle.chip].lines) return Fail(EINVAL);
  memset(info, 0, sizeof *info);
  info->offset = offset;
  if (handle.chip != 0) return 0;
  const Line& line = shim.lines[offset];
  const char* consumer = line.held ? "kestrel" : line.consumer.c_str();
  snprintf(info->consumer, sizeof info->consumer, "%s", consumer);
  if (line.held || !line.consumer.empty()) info->flags |= GPIO_V2_LINE_FLAG_USED;
  info->flags |= line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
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

int RequestLines(const Handle& chip, gpio_v2_line_request* request) {
  const unsigned count = request->num_lines;
  if (count == 0 || count > GPIO_V2_LINES_MAX) return Fail(EINVAL);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned offset = request->offsets[i];
    if (offset >= shim.chips[chip.chip].lines) return Fail(EINVAL);
    for (unsigned j = 0; j < i; ++j) {
      if (request->offsets[j] == offset) return Fail(EBUSY);
    }
    if (chip.chip == 0 && (shim.lines[offset].held || !shim.lines[offset].consumer.empty())) {
      return Fail(EBUSY);
    }
  }
  Handle handle = {};
  handle.kind = REQUEST;
  if (chip.chip != 0) {
    // Lines of a chip with nothing wired: held by no one, driving nothing.
    const int fd = NewHandle(handle, O_CLOEXEC);
    if (fd >= 0) request->fd = fd;
    return fd < 0 ? -1 : 0;
  }
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t flags = LineFlags(request->config, i);
    if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT)) return Fail(EINVAL);
    handle.lines.push_back(request->offsets[i]);
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT) handle.outputs |= uint64_t(1) << i;
  }
  const int fd = NewHandle(handle, O_CLOEXEC);
  if (fd < 0) return -1;
  for (unsigned i = 0; i < count; ++i) {
    Line& line = shim.lines[request->offsets[i]];
    line.held = true;
    line.output = handle.outputs >> i & 1;
    line.value = line.output && InitialValue(request->config, i);
  }
  request->fd = fd;
  DrivePins(ChipNow());
  return 0;
}

int SetValues(const Handle& handle, const gpio_v2_line_values* values) {
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if (!(values->mask >> i & 1)) continue;
    if (!(handle.outputs >> i & 1)) return Fail(EPERM);
  }
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if (values->mask >> i & 1) shim.lines[handle.lines[i]].value = values->bits >> i & 1;
  }
  DrivePins(ChipNow());
  return 0;
}

int GetValues(const Handle& handle, gpio_v2_line_values* values) {
  DrivePins(ChipNow());
  uint64_t bits = 0;
  for (unsigned i = 0; i < handle.lines.size(); ++i) {
    if ((values->mask >> i & 1) && LineValue(handle.lines[i])) bits |= uint64_t(1) << i;
  }
  values->bits = bits;
  return 0;
}

// ---- SPI ------------------------------------------------------------------

// The fastest speed at most asked that an even divider of the controller's
// clock gives.
uint32_t ControllerSpeed(uint64_t asked) {
  if (asked == 0) return 0;
  uint64_t divider = (shim.spi_clock_hz + asked - 1) / asked;
  if (divider < 2) divider = 2;
  if (divider % 2) ++divider;
  return uint32_t(shim.spi_clock_hz / divider);
}

// Clocks one transfer through the chip in mode 0, most significant bit
// first, each half period in real time from begin; returns when it is over.
void ClockTransfer(const Handle& handle, const spi_ioc_transfer& transfer, uint64_t* begin) {
  const uint64_t speed = ControllerSpeed(transfer.speed_hz ? transfer.speed_hz : handle.speed_hz);
  const uint64_t half_ns = (500000000 + speed - 1) / speed;
  const uint8_t* tx = reinterpret_cast<const uint8_t*>(uintptr_t(transfer.tx_buf));
  uint8_t* rx = reinterpret_cast<uint8_t*>(uintptr_t(transfer.rx_buf));
  uint64_t t = *begin;
  for (unsigned i = 0; i < transfer.len; ++i) {
    const uint8_t out = tx ? tx[i] : 0;
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      shim.spi_pins = (out >> bit & 1) ? PIN_MOSI : 0;
      DrivePins(t);
      t += half_ns;
      shim.spi_pins |= PIN_SCK;
      DrivePins(t);
      in = uint8_t(in << 1 | (shim.chip->Miso() ? 1 : 0));
      t += half_ns;
    }
    if (rx) rx[i] = in;
  }
  shim.spi_pins = 0;
  DrivePins(t);
  *begin = t;
}

int SpiMessage(const Handle& handle, unsigned long request, spi_ioc_transfer* transfers) {
  if (handle.mode != SPI_MODE_0 || handle.bits != 8 || handle.lsb_first) {
    fprintf(stderr, "gpio shim: SPI messages only in mode 0, 8 bits, MSB first\n");
    return Fail(EINVAL);
  }
  const unsigned count = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
  uint64_t t = ChipNow();
  unsigned total = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (transfers[i].len > 4096) return Fail(EMSGSIZE);
    ClockTransfer(handle, transfers[i], &t);
    total += transfers[i].len;
  }
  while (ChipNow() < t) {
  }
  return int(total);
}

int SpiIoctl(Handle& handle, unsigned long request, void* arg) {
  if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
      _IOC_DIR(request) == _IOC_WRITE) {
    return SpiMessage(handle, request, static_cast<spi_ioc_transfer*>(arg));
  }
  switch (request) {
    case SPI_IOC_RD_MODE: *static_cast<uint8_t*>(arg) = handle.mode; return 0;
    case SPI_IOC_WR_MODE: handle.mode = *static_cast<uint8_t*>(arg); return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *static_cast<uint8_t*>(arg) = handle.bits; return 0;
    case SPI_IOC_WR_BITS_PER_WORD: handle.bits = *static_cast<uint8_t*>(arg); return 0;
    case SPI_IOC_RD_LSB_FIRST: *static_cast<uint8_t*>(arg) = handle.lsb_first; return 0;
    case SPI_IOC_WR_LSB_FIRST: handle.lsb_first = *static_cast<uint8_t*>(arg); return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *static_cast<uint32_t*>(arg) = handle.speed_hz; return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
      const uint32_t speed = ControllerSpeed(*static_cast<uint32_t*>(arg));
      if (speed == 0) return Fail(EINVAL);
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
      case GPIO_GET_CHIPINFO_IOCTL: return ChipInfo(handle, static_cast<gpiochip_info*>(arg));
      case GPIO_V2_GET_LINEINFO_IOCTL: return LineInfo(handle, static_cast<gpio_v2_line_info*>(arg));
      case GPIO_V2_GET_LINE_IOCTL: return RequestLines(handle, static_cast<gpio_v2_line_request*>(arg));
      default: return Fail(ENOTTY);
    }
  }
  switch (request) {
    case GPIO_V2_LINE_SET_VALUES_IOCTL: return SetValues(handle, static_cast<gpio_v2_line_values*>(arg));
    case GPIO_V2_LINE_GET_VALUES_IOCTL: return GetValues(handle, static_cast<gpio_v2_line_values*>(arg));
    default: return Fail(ENOTTY);
  }
}

// One ioctl of a served device: it takes the configured time, and then what
// it does reaches the chip (an SPI message clocks its bits after that).
int ServeIoctl(Handle& handle, unsigned long request, void* arg) {
  const uint64_t begin = MonotonicClockNs();
  while (MonotonicClockNs() - begin < shim.ioctl_ns) {
  }
  return handle.kind == SPI ? SpiIoctl(handle, request, arg) : GpioIoctl(handle, request, arg);
}

// ---- the listing of /dev --------------------------------------------------

bool DevListing(const std::string& resolved, std::string* instead) {
  if (resolved != "/dev") return false;
  Configure();
  if (shim.dev_copy.empty()) {
    char folder[] = "/tmp/gpio-shim.XXXXXX";
    if (!mkdtemp(folder)) return false;
    shim.dev_copy = folder;
    std::vector<std::string> names = shim.spidevs;
    for (const ServedChip& chip : shim.chips) names.push_back(chip.name);
    for (const std::string& name : names) {
      const int fd = RealOpen((shim.dev_copy + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
      if (fd >= 0) close(fd);
    }
  }
  *instead = shim.dev_copy;
  return true;
}

void RemoveDevCopy() {
  if (shim.dev_copy.empty()) return;
  if (DIR* dir = opendir(shim.dev_copy.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') unlink((shim.dev_copy + "/" + entry->d_name).c_str());
    }
    closedir(dir);
  }
  rmdir(shim.dev_copy.c_str());
}

// Writes the state back at exit when a device is still open, and removes the
// stand-in folder. A state that could not be written back fails the run.
__attribute__((destructor)) void SaveAtExit() {
  SaveChip();
  RemoveDevCopy();
  if (shim.save_failed) {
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
  shim.handles.erase(shim.handles.begin() + (handle - shim.handles.data()));
  if (shim.handles.empty()) SaveChip();
}

}  // namespace

const NodeStandIn node_stand_in = {
    .answers = Answers,
    .drivers = drivers,
    .open = OpenDevice,
    .owns = Owns,
    .ioctl = Ioctl,
    .closing = Closing,
    .shows = DevListing,
};
