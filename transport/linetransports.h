// The transports of a Linux board's own lines, as rows of the transport
// table: GPIO lines bit-banged, or a hardware SPI with RST on a GPIO line.
// Where the platform has neither (Windows), opening one ends the run with
// exit code 70.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "base/releases.h"
#include "transport/gpiooptions.h"
#include "transport/transport.h"

struct TransportLogNames;
struct TransportRun;

// The value of --gpio= (a GpioWiring) and of --spidev= (a SpidevWiring).
bool ParseGpioRow(const std::string& text, std::any* settings, std::string* error);
bool ParseSpidevRow(const std::string& text, std::any* settings, std::string* error);
// "gpio" and "spidev"; they name no adapter.
TransportLogNames GpioLogNames(const std::any& settings, const TransportRun& run);
TransportLogNames SpidevLogNames(const std::any& settings, const TransportRun& run);
// The chip's oscillator (-o, 0 to generate it on XTAL) and the reset
// polarity (-ar) come from the run. Nothing is opened before On.
std::unique_ptr<Transport> OpenGpioRow(const std::any& settings, const TransportRun& run,
                                       Releases& releases);
std::unique_ptr<Transport> OpenSpidevRow(const std::any& settings, const TransportRun& run,
                                         Releases& releases);
