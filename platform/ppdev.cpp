#include "platform/ppdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/port.h"
#include "base/messages.h"

static int SystemIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int (*ppdev_ioctl)(int, unsigned long, void*) = SystemIoctl;

static int ppdev_fd = -1;
static const char* ppdev_name = "";
static unsigned ppdev_base = 0;
// The kernel does not pass the data-direction bit through PPWCONTROL: it is
// set with PPDATADIR and shown from here when the control register is read.
// PPDATADIR succeeds on every port, so only a port whose modes include
// PARPORT_MODE_TRISTATE is taken to have the bit; on any other it reads 0.
static uint8_t direction_bit = 0;
static bool direction_known = false;  // PPDATADIR has been set since the open
static bool direction_works = false;

static void Ioctl(unsigned long request, void* arg, const char* what) {
  if (ppdev_ioctl(ppdev_fd, request, arg) != 0) {
    Fatal(EXIT_SETTINGS, "LPT device %s: %s failed: %s\n", ppdev_name, what, strerror(errno));
  }
}

static uint8_t PpdevRead(unsigned port) {
  unsigned char value = 0;
  switch (port - ppdev_base) {
    case 0:
      Ioctl(PPRDATA, &value, "PPRDATA");
      return value;
    case 1:
      Ioctl(PPRSTATUS, &value, "PPRSTATUS");
      return value;
    default:
      Ioctl(PPRCONTROL, &value, "PPRCONTROL");
      return (value & ~0x20) | direction_bit;
  }
}

static void SetDirection(uint8_t bit) {
  if (!direction_works || (direction_known && bit == direction_bit)) return;
  int reverse = bit != 0;
  Ioctl(PPDATADIR, &reverse, "PPDATADIR");
  direction_bit = bit;
  direction_known = true;
}

static void PpdevWrite(unsigned port, uint8_t value) {
  unsigned char byte = value;
  switch (port - ppdev_base) {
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

static void PpdevWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  for (unsigned i = 0; i < count; ++i) PpdevWrite(port, buffer[i]);
}

static void PpdevClose() {
  if (ppdev_fd < 0) return;
  // At exit a failure can only be noted: the process is ending anyway.
  if (ppdev_ioctl(ppdev_fd, PPRELEASE, nullptr) != 0) {
    printf("LPT device %s: PPRELEASE failed: %s\n", ppdev_name, strerror(errno));
  }
  close(ppdev_fd);
  ppdev_fd = -1;
}

static const PortBackend ppdev_backend = {PpdevRead, PpdevWrite, PpdevWriteBuffer,
                                          MonotonicClockNs, PpdevClose};

// What to do when the node cannot be opened, by the system's error.
static const char* OpenAdvice(int error) {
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

void PpdevOpen(const char* device, unsigned base) {
  ppdev_name = device;
  ppdev_base = base;
  direction_bit = 0;
  direction_known = false;
  ppdev_fd = open(device, O_RDWR | O_CLOEXEC);
  if (ppdev_fd < 0) {
    const int error = errno;
    Fatal(EXIT_SETTINGS, "Can't open LPT device %s: %s\n%s", device, strerror(error),
          OpenAdvice(error));
  }
  Ioctl(PPCLAIM, nullptr, "PPCLAIM");
  unsigned modes = 0;
  Ioctl(PPGETMODES, &modes, "PPGETMODES");
  direction_works = (modes & PARPORT_MODE_TRISTATE) != 0;
  Trace(1, "\t%% LPT modes 0x%X: data direction bit %s\n", modes,
        direction_works ? "present" : "absent");
  PortUse(&ppdev_backend);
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
