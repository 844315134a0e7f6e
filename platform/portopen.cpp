// What every platform's port open shares: the measured write rate.
#include "base/messages.h"
#include "platform/port.h"
#include "platform/portprobe.h"

// Times the port's writes, so that the bit timing never counts on a port
// being slower than it is.
OpenedPort PortOpened(std::unique_ptr<Port> port, unsigned base) {
  OpenedPort opened;
  opened.measured_cycles_per_ms = MeasureWriteRate(*port, base);
  opened.port = std::move(port);
  const unsigned rate = opened.measured_cycles_per_ms;
  if (rate == 0) {
    Trace(1, "\t%% LPT data writes not measured: the port's clock did not move\n");
  } else {
    Trace(1, "\t%% LPT data writes measured at %u cycles per 1mS (%u ns each)\n", rate,
          (1000000 + rate / 2) / rate);
  }
  return opened;
}
