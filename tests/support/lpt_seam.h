// The unit tests' view of the parts of the parallel-port transport that a
// run reaches only through the Transport interface.
#pragma once

#include <memory>

#include "transport/lpt/lpttransport.h"

struct LptTransportSeam {
  // A transport on the port's registers at base with no cable set up.
  static std::unique_ptr<LptTransport> Bare(Port& port, unsigned base,
                                            const LptSettings& settings = {}) {
    return std::unique_ptr<LptTransport>(new LptTransport(port, base, settings));
  }
  static void SettleRate(LptTransport& t, unsigned measured) { t.SettleRate(measured); }
  static void Delayus(LptTransport& t, uint32_t us, bool no_xtal) { t.Delayus(us, no_xtal); }
  static uint8_t SpiByte(LptTransport& t, uint8_t value) { return t.SpiByte(value); }
  static void SpiSend(LptTransport& t, uint8_t value) { t.SpiSend(value); }
  static bool OutputsOn(LptTransport& t) { return t.OutputsOn(); }
  static bool OutputsOff(LptTransport& t) { return t.OutputsOff(); }
  static void SwitchOn(LptTransport& t, const SignalGroup& group) { t.SwitchOn(group); }
  static void SwitchOff(LptTransport& t, const SignalGroup& group) { t.SwitchOff(group); }
  static bool DetectByteBlaster(LptTransport& t) { return t.DetectByteBlaster(); }
  static bool DetectStk(LptTransport& t) { return t.DetectStk(); }
  static const LptWiring& Wiring(const LptTransport& t) { return t.wiring_; }
  static LptTiming& Timing(LptTransport& t) { return t.timing_; }
  static uint8_t Data(const LptTransport& t) { return t.data_; }
  static bool ByteBlasterII(const LptTransport& t) { return t.byteblaster_ii_; }
};
