#include "adapter/legacytransport.h"

#include "adapter/adapters.h"
#include "adapter/timing.h"
#include "base/messages.h"
#include "base/settings.h"

// Whether the adapter is on. The release that switches it off has no data of
// its own, so this stopgap keeps it here.
static bool adapter_on = false;

// Cleared first, so that a Fatal met while switching off (a failing port)
// ends the run instead of switching off again and again.
static void ReleaseAdapter() {
  if (!adapter_on) return;
  adapter_on = false;
  AdapterOff();
}

void LegacyTransport::On() {
  AdapterOn();
  adapter_on = true;
  RegisterRelease(ReleaseAdapter);
}

void LegacyTransport::Off() { ReleaseAdapter(); }

void LegacyTransport::Send(const uint8_t* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) SpiSend(bytes[i]);
}

void LegacyTransport::Transfer(uint8_t* bytes, unsigned count) {
  SpiTransfer(static_cast<int>(count), bytes);
}

void LegacyTransport::ResetPulse(uint32_t us) { ::ResetPulse(us); }

void LegacyTransport::Wait(uint32_t us) { Delayus(us, false); }

// One period of the generated XTAL clock takes two port writes.
TransportPace LegacyTransport::Pace() const {
  return {port_cycles_per_ms, static_cast<unsigned>(setup_writes + hold_writes),
          static_cast<unsigned>(command_writes), osc_khz == 0 ? port_cycles_per_ms / 2 : 0};
}
