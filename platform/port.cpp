#include "platform/port.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/directio.h"
#include "platform/ppdev.h"
#include "platform/simport.h"
#include "base/messages.h"
#include "base/settings.h"

const PortBackend* port_backend = nullptr;

void PortUse(const PortBackend* backend) { port_backend = backend; }

uint64_t MonotonicClockNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + now.tv_nsec;
}

// Registered when the port opens, before anything can switch the adapter on,
// so it runs after the adapter's release.
static void ClosePort() {
  if (port_backend && port_backend->close) port_backend->close();
}

static void OpenBackend(unsigned base, const char* proc_dir, const char* dev_prefix) {
  if (sim_enabled) {
    SimPortOpen(base);
    return;
  }
  if (port_device) {
    PpdevOpen(port_device, base);
    return;
  }
  const std::string device = FindParportDevice(base, proc_dir, dev_prefix);
  if (!device.empty()) {
    PpdevOpen(device.c_str(), base);
    return;
  }
  const int error = DirectIoOpen(base);
  if (error == 0) return;
  Fatal(EXIT_SETTINGS,
        "No LPT port at 0x%X: no %s device has this base address, and direct port I/O was "
        "refused (%s).\nLoad the parport_pc and ppdev kernel modules, join the lp group, or "
        "run as root.\n",
        base, dev_prefix, strerror(error));
}

void PortOpenFrom(unsigned base, const char* proc_dir, const char* dev_prefix) {
  OpenBackend(base, proc_dir, dev_prefix);
  RegisterRelease(ClosePort);
}

// A port already in use is kept: it is opened once per process (unit tests
// put a recording one in place beforehand).
void PortOpen(unsigned base) {
  if (port_backend) return;
  PortOpenFrom(base, "/proc/sys/dev/parport", "/dev/parport");
}
