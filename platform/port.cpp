#include "platform/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/directio.h"
#include "platform/portprobe.h"
#include "platform/ppdev.h"
#include "platform/simport.h"

// The switch that selects a port at base: its LPT number where it has one.
static std::string PortSwitch(unsigned base) {
  for (unsigned n = 1; n <= 3; ++n) {
    if (LPT_BASES[n - 1] == base) return "-p" + std::to_string(n);
  }
  char text[16];
  snprintf(text, sizeof text, "-p%X", base);
  return base >= 0x100 && base <= 0xFFFF ? text : "";
}

// What the user can do instead: the ports that the kernel lists, each with
// the switches that select it, and the simulated target.
static std::string NoPortAdvice(const char* proc_dir, const char* dev_prefix) {
  const std::vector<Parport> ports = ListParports(proc_dir, dev_prefix);
  std::string advice;
  if (ports.empty()) {
    advice =
        "The kernel lists no parallel port: load the parport_pc and ppdev kernel modules, "
        "join the lp group, or run as root.\n";
  } else {
    advice = "The kernel lists these parallel ports:\n";
    for (const Parport& port : ports) {
      char line[64];
      snprintf(line, sizeof line, "  parport%ld at 0x%X: use ", port.number, port.base);
      const std::string select = PortSwitch(port.base);
      advice += line + (select.empty() ? "" : select + " or ") + "--port=" + port.device + "\n";
    }
  }
  return advice + "Use --sim to run against a simulated target.\n";
}

// Direct port I/O, where the process may do it and a port answers at base.
static void OpenDirectIo(unsigned base, const char* proc_dir, const char* dev_prefix) {
  int error = 0;
  const PortBackend* backend = DirectIoOpen(base, &error);
  const char* silence = nullptr;
  if (backend && PortAnswers(*backend, base, &silence)) {
    Trace(1, "\t%% LPT port: direct port I/O at 0x%X, where no %s device has the base\n", base,
          dev_prefix);
    PortUse(backend);
    return;
  }
  if (backend) backend->close();
  const std::string why =
      backend ? std::string("nothing answers there through direct port I/O (") + silence + ")"
              : std::string("direct port I/O was refused (") + strerror(error) + ")";
  Fatal(EXIT_SETTINGS, "No LPT port at 0x%X: no %s device has this base address, and %s.\n%s",
        base, dev_prefix, why.c_str(), NoPortAdvice(proc_dir, dev_prefix).c_str());
}

static void OpenBackend(unsigned base, const char* proc_dir, const char* dev_prefix) {
  if (sim_enabled) {
    Trace(1, "\t%% LPT port: the simulated target (--sim)\n");
    SimPortOpen(base);
    return;
  }
  if (port_device) {
    Trace(1, "\t%% LPT port: ppdev device %s, named with --port\n", port_device);
    PpdevOpen(port_device, base);
    return;
  }
  const std::string device = FindParportDevice(base, proc_dir, dev_prefix);
  if (!device.empty()) {
    Trace(1, "\t%% LPT port: ppdev device %s, whose port has the base 0x%X\n", device.c_str(),
          base);
    PpdevOpen(device.c_str(), base);
    return;
  }
  OpenDirectIo(base, proc_dir, dev_prefix);
}

void PortOpenFrom(unsigned base, const char* proc_dir, const char* dev_prefix) {
  OpenBackend(base, proc_dir, dev_prefix);
  PortOpened(base);
}

// A port already in use is kept: it is opened once per process (unit tests
// put a recording one in place beforehand).
void PortOpen(unsigned base) {
  if (port_backend) return;
  PortOpenFrom(base, "/proc/sys/dev/parport", "/dev/parport");
}
