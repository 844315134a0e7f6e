// The USBasp's row of the transport table: --usbasp[=SERIAL].
#pragma once

#include <any>
#include <memory>
#include <string>

#include "base/releases.h"
#include "transport/transport.h"

struct TransportLogNames;
struct TransportRun;

// The value of --usbasp= (the board's serial number as a std::string; ""
// for the only board found).
bool ParseUsbaspRow(const std::string& text, std::any* settings, std::string* error);
// The board of that serial number at the chip's clock (-o). Nothing is
// opened before On.
std::unique_ptr<Transport> OpenUsbaspRow(const std::any& settings, const TransportRun& run,
                                         Releases& releases);
// "usbasp", and the serial number that the option gives.
TransportLogNames UsbaspLogNames(const std::any& settings, const TransportRun& run);
