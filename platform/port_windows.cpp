#include "platform/port.h"

#include <windows.h>

#include <string>

#include "platform/portdriver.h"
#include "platform/simport.h"
#include "base/messages.h"
#include "base/settings.h"

const PortBackend* port_backend = nullptr;

void PortUse(const PortBackend* backend) { port_backend = backend; }

uint64_t MonotonicClockNs() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return uint64_t(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = now.QuadPart;
  // Whole seconds first, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

// Registered when the port opens, before anything can switch the adapter on,
// so it runs after the adapter's release.
static void ClosePort() {
  if (port_backend && port_backend->close) port_backend->close();
}

static void OpenBackend(unsigned base) {
  if (sim_enabled) {
    SimPortOpen(base);
    return;
  }
  if (port_device) {
    Fatal(EXIT_SETTINGS, "--port=%s: Windows has no ppdev devices; name the LPT port with -p\n",
          port_device);
  }
  std::string tried;
  if (PortDriverOpen(&tried)) return;
  Fatal(EXIT_SETTINGS,
        "No LPT port at 0x%X: no port driver library could be loaded (%s).\nInstall a port "
        "driver that offers the DLPortIO or the InpOut32 interface.\n",
        base, tried.c_str());
}

// A port already in use is kept: it is opened once per process.
void PortOpen(unsigned base) {
  if (port_backend) return;
  OpenBackend(base);
  RegisterRelease(ClosePort);
}
