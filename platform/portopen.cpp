// What every platform's port open shares: the port in use, its close at the
// end of the run, and its measured write rate.
#include "base/messages.h"
#include "platform/port.h"
#include "platform/portprobe.h"

const PortBackend* port_backend = nullptr;
unsigned port_measured_cycles_per_ms = 0;

void PortUse(const PortBackend* backend) { port_backend = backend; }

// Registered when the port opens, before anything can switch the adapter on,
// so it runs after the adapter's release.
static void ClosePort() {
  if (port_backend && port_backend->close) port_backend->close();
}

// Times the port's writes, so that the bit timing never counts on a port
// being slower than it is.
static void MeasurePort(unsigned base) {
  port_measured_cycles_per_ms = MeasureWriteRate(*port_backend, base);
  if (port_measured_cycles_per_ms == 0) {
    Trace(1, "\t%% LPT data writes not measured: the port's clock did not move\n");
    return;
  }
  Trace(1, "\t%% LPT data writes measured at %u cycles per 1mS (%u ns each)\n",
        port_measured_cycles_per_ms,
        (1000000 + port_measured_cycles_per_ms / 2) / port_measured_cycles_per_ms);
}

void PortOpened(unsigned base) {
  RegisterRelease(ClosePort);
  MeasurePort(base);
}
