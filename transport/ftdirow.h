// The FTDI chip's row of the transport table: --ftdi[=DEVICE], with a
// pin-map file of its own lines (-am).
#pragma once

#include <any>
#include <memory>
#include <string>

#include "base/releases.h"
#include "transport/transport.h"

struct TransportLogNames;
struct TransportRun;

// The value of --ftdi= (an FtdiSelection; "" for the one chip found).
bool ParseFtdiRow(const std::string& text, std::any* settings, std::string* error);
// The chip on its default wiring, or on that of the run's pin-map file,
// whose name is printed. Nothing is opened before On.
std::unique_ptr<Transport> OpenFtdiRow(const std::any& settings, const TransportRun& run,
                                       Releases& releases);
// "ftdi", and the description or serial number that the option gives.
TransportLogNames FtdiLogNames(const std::any& settings, const TransportRun& run);
