// The transports of a Linux board's own lines, as the run driver opens them:
// GPIO lines bit-banged, or a hardware SPI with RST on a GPIO line. Where the
// platform has neither (Windows), opening one ends the run with exit code 70.
#pragma once

#include <memory>

#include "adapter/gpiooptions.h"
#include "adapter/transport.h"

// osc_khz is the chip's oscillator (-o, 0 to generate it on XTAL); RST is
// active high unless rst_inverted (-ar). Nothing is opened before On.
std::unique_ptr<Transport> MakeGpioTransport(const GpioWiring& wiring, unsigned osc_khz,
                                             bool rst_inverted);
std::unique_ptr<Transport> MakeSpidevTransport(const SpidevWiring& wiring, unsigned osc_khz,
                                               bool rst_inverted);
