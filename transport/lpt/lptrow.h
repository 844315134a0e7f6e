// The LPT port's row of the transport table: the default transport, set by
// the adapter switches (-a, -o, -p), --sim and --port rather than by a value.
#pragma once

#include <any>
#include <memory>

#include "base/releases.h"
#include "transport/transport.h"

struct TransportLogNames;
struct TransportRun;

// Reads a pin-map file (-am) before the port opens, opens the port (its
// close added to releases first, so that it runs after the adapter's
// release) and the cable on it.
std::unique_ptr<Transport> OpenLptRow(const std::any& settings, const TransportRun& run,
                                      Releases& releases);
// "sim" or "lpt", and the pin-map file or the cable that the switches name.
TransportLogNames LptLogNames(const std::any& settings, const TransportRun& run);
