// A stopgap Transport over the parallel-port layer's functions as they stand:
// the cable, the bit transfer and the waits of the port in use. It goes when
// the LPT transport object takes its place.
#pragma once

#include "adapter/transport.h"

class LegacyTransport : public Transport {
 public:
  // Switches the adapter on and registers switching it off as a release.
  void On() override;
  // Switches the adapter off once; a second call does nothing.
  void Off() override;
  void Send(const uint8_t* bytes, unsigned count) override;
  void Transfer(uint8_t* bytes, unsigned count) override;
  void ResetPulse(uint32_t us) override;
  void Wait(uint32_t us) override;
  TransportPace Pace() const override;
};
