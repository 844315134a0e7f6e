// The Arduino's row of the transport table: --arduino=PORT[:BAUD], the
// ArduinoISP sketch on a serial port.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "base/releases.h"
#include "transport/transport.h"

struct TransportLogNames;
struct TransportRun;

// The value of --arduino= (an ArduinoSettings).
bool ParseArduinoRow(const std::string& text, std::any* settings, std::string* error);
// Refuses a crystal too slow for the sketch's SCK, then opens the port and
// gets in step with the sketch.
std::unique_ptr<Transport> OpenArduinoRow(const std::any& settings, const TransportRun& run,
                                          Releases& releases);
// "arduino", and the serial port.
TransportLogNames ArduinoLogNames(const std::any& settings, const TransportRun& run);
