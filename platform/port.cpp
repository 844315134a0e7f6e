#include "platform/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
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
  return advice +
         "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, --arduino "
         "for an Arduino running ArduinoISP, --gpio or --spidev for a board's GPIO lines or SPI "
         "(kestrel --help tells how).\n"
         "Use --sim to run against a simulated target.\n";
}

// Direct port I/O, where the process may do it and a port answers at base.
static std::unique_ptr<Port> OpenDirectIo(unsigned base, const char* proc_dir,
                                          const char* dev_prefix) {
  int error = 0;
  std::unique_ptr<Port> port = DirectIoOpen(base, &error);
  const char* silence = nullptr;
  if (port && PortAnswers(*port, base, &silence)) {
    Trace(1, "\t%% LPT port: direct port I/O at 0x%X, where no %s device has the base\n", base,
          dev_prefix);
    return port;
  }
  if (port) port->Close();
  const std::string why =
      port ? std::string("nothing answers there through direct port I/O (") + silence + ")"
           : std::string("direct port I/O was refused (") + strerror(error) + ")";
  Fatal(EXIT_SETTINGS, "No LPT port at 0x%X: no %s device has this base address, and %s.\n%s", base,
        dev_prefix, why.c_str(), NoPortAdvice(proc_dir, dev_prefix).c_str());
}

static std::unique_ptr<Port> OpenBackend(const PortChoice& choice, unsigned base,
                                         const char* proc_dir, const char* dev_prefix) {
  if (choice.sim) {
    Trace(1, "\t%% LPT port: the simulated target (--sim)\n");
    return SimPortOpen(choice.sim_settings, base);
  }
  if (choice.device) {
    Trace(1, "\t%% LPT port: ppdev device %s, named with --port\n", choice.device);
    return PpdevOpen(choice.device, base);
  }
  const std::string device = FindParportDevice(base, proc_dir, dev_prefix);
  if (!device.empty()) {
    Trace(1, "\t%% LPT port: ppdev device %s, whose port has the base 0x%X\n", device.c_str(),
          base);
    return PpdevOpen(device.c_str(), base);
  }
  return OpenDirectIo(base, proc_dir, dev_prefix);
}

OpenedPort OpenPortFrom(const PortChoice& choice, unsigned base, const char* proc_dir,
                        const char* dev_prefix) {
  return PortOpened(OpenBackend(choice, base, proc_dir, dev_prefix), base);
}

OpenedPort OpenPort(const PortChoice& choice, unsigned base) {
  return OpenPortFrom(choice, base, "/proc/sys/dev/parport", "/dev/parport");
}
