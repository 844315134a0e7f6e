#include "platform/ppdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "platform/uniquefd.h"

int SystemIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

namespace {

// What to do when the node cannot be opened, by the system's error.
const char* OpenAdvice(int error) {
  switch (error) {
    case ENOENT:
      return "The device node does not exist: load the parport_pc and ppdev kernel modules.\n";
    case EACCES:
    case EPERM:
      return "Join the lp group or run as root.\n";
    default:
      return "";
  }
}

class PpdevPort : public Port {
 public:
  PpdevPort(const char* device, unsigned base, PpdevIoctl ioctl_call)
      : name_(device), base_(base), ioctl_(ioctl_call) {}

  void Open() {
    fd_ = UniqueFd(open(name_.c_str(), O_RDWR | O_CLOEXEC));
    if (fd_.Get() < 0) {
      const int error = errno;
      Fatal(EXIT_SETTINGS, "Can't open LPT device %s: %s\n%s", name_.c_str(), strerror(error),
            OpenAdvice(error));
    }
    Ioctl(PPCLAIM, nullptr, "PPCLAIM");
    unsigned modes = 0;
    Ioctl(PPGETMODES, &modes, "PPGETMODES");
    direction_works_ = (modes & PARPORT_MODE_TRISTATE) != 0;
    Trace(1, "\t%% LPT modes 0x%X: data direction bit %s\n", modes,
          direction_works_ ? "present" : "absent");
  }

  uint8_t Read(unsigned port) override {
    unsigned char value = 0;
    switch (port - base_) {
      case 0:
        Ioctl(PPRDATA, &value, "PPRDATA");
        return value;
      case 1:
        Ioctl(PPRSTATUS, &value, "PPRSTATUS");
        return value;
      default:
        Ioctl(PPRCONTROL, &value, "PPRCONTROL");
        return (value & ~0x20) | direction_bit_;
    }
  }

  void Write(unsigned port, uint8_t value) override {
    unsigned char byte = value;
    switch (port - base_) {
      case 0:
        Ioctl(PPWDATA, &byte, "PPWDATA");
        break;
      case 1:
        break;  // the status register is read only
      default:
        SetDirection(value & 0x20);
        byte &= ~0x20;
        Ioctl(PPWCONTROL, &byte, "PPWCONTROL");
        break;
    }
  }

  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) Write(port, buffer[i]);
  }

  uint64_t ClockNs() override { return MonotonicClockNs(); }

  void Close() override {
    if (fd_.Get() < 0) return;
    // At the end of the run a failure can only be noted.
    if (ioctl_(fd_.Get(), PPRELEASE, nullptr) != 0) {
      printf("LPT device %s: PPRELEASE failed: %s\n", name_.c_str(), strerror(errno));
    }
    fd_ = UniqueFd();
  }

 private:
  void Ioctl(unsigned long request, void* arg, const char* what) {
    if (ioctl_(fd_.Get(), request, arg) != 0) {
      Fatal(EXIT_SETTINGS, "LPT device %s: %s failed: %s\n", name_.c_str(), what, strerror(errno));
    }
  }

  void SetDirection(uint8_t bit) {
    if (!direction_works_ || (direction_known_ && bit == direction_bit_)) return;
    int reverse = bit != 0;
    Ioctl(PPDATADIR, &reverse, "PPDATADIR");
    direction_bit_ = bit;
    direction_known_ = true;
  }

  std::string name_;
  unsigned base_;
  PpdevIoctl ioctl_;
  UniqueFd fd_;
  // The kernel does not pass the data-direction bit through PPWCONTROL: it
  // is set with PPDATADIR and shown from here when the control register is
  // read. PPDATADIR succeeds on every port, so only a port whose modes
  // include PARPORT_MODE_TRISTATE is taken to have the bit; on any other it
  // reads 0.
  uint8_t direction_bit_ = 0;
  bool direction_known_ = false;  // PPDATADIR has been set since the open
  bool direction_works_ = false;
};

}  // namespace

std::unique_ptr<Port> PpdevOpen(const char* device, unsigned base, PpdevIoctl ioctl_call) {
  auto port = std::make_unique<PpdevPort>(device, base, ioctl_call);
  port->Open();
  return port;
}

static bool ReadBaseAddress(const std::string& path, unsigned* base) {
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return false;
  const bool ok = fscanf(file, "%u", base) == 1;
  fclose(file);
  return ok;
}

std::vector<Parport> ListParports(const char* proc_dir, const char* dev_prefix) {
  std::vector<Parport> ports;
  DIR* dir = opendir(proc_dir);
  if (!dir) return ports;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strncmp(name, "parport", 7) != 0 || name[7] < '0' || name[7] > '9') continue;
    char* end;
    const long number = strtol(name + 7, &end, 10);
    if (*end != '\0') continue;
    unsigned base;
    if (!ReadBaseAddress(std::string(proc_dir) + "/" + name + "/base-addr", &base)) continue;
    ports.push_back({number, base, std::string(dev_prefix) + (name + 7)});
  }
  closedir(dir);
  // The folder lists its entries in any order.
  std::sort(ports.begin(), ports.end(),
            [](const Parport& a, const Parport& b) { return a.number < b.number; });
  return ports;
}

std::string FindParportDevice(unsigned base, const char* proc_dir, const char* dev_prefix) {
  for (const Parport& port : ListParports(proc_dir, dev_prefix)) {
    if (port.base == base) return port.device;
  }
  return "";
}
