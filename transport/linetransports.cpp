#include "transport/linetransports.h"

#include "transport/gpiotransport.h"
#include "transport/spidevtransport.h"
#include "transport/transporttable.h"

std::unique_ptr<Transport> OpenGpioRow(const std::any& settings, const TransportRun& run,
                                       Releases&) {
  return std::make_unique<GpioTransport>(std::any_cast<const GpioWiring&>(settings), run.osc_khz,
                                         run.reset_inverted);
}

std::unique_ptr<Transport> OpenSpidevRow(const std::any& settings, const TransportRun& run,
                                         Releases&) {
  return std::make_unique<SpidevTransport>(std::any_cast<const SpidevWiring&>(settings),
                                           run.osc_khz, run.reset_inverted);
}
