#include "adapter/linetransports.h"

#include "adapter/gpiotransport.h"
#include "adapter/spidevtransport.h"

std::unique_ptr<Transport> MakeGpioTransport(const GpioWiring& wiring, unsigned osc_khz,
                                             bool rst_inverted) {
  return std::make_unique<GpioTransport>(wiring, osc_khz, rst_inverted);
}

std::unique_ptr<Transport> MakeSpidevTransport(const SpidevWiring& wiring, unsigned osc_khz,
                                               bool rst_inverted) {
  return std::make_unique<SpidevTransport>(wiring, osc_khz, rst_inverted);
}
