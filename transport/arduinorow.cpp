#include "transport/arduinorow.h"

#include <cstring>

#include "base/messages.h"
#include "transport/arduinotransport.h"
#include "transport/transporttable.h"

bool ParseArduinoRow(const std::string& text, std::any* settings, std::string* error) {
  ArduinoSettings arduino;
  if (!ParseArduinoOption(text, &arduino, error)) return false;
  *settings = arduino;
  return true;
}

TransportLogNames ArduinoLogNames(const std::any& settings, const TransportRun&) {
  return {"arduino", std::any_cast<const ArduinoSettings&>(settings).port};
}

// What the sketch is told of the chip: 0xE0 and above make it drive RST
// active high. The 89S51 family has 0xE0, the 89S52 family and every other
// chip 0xE1.
static uint8_t DeviceCode(const char* chip_name) {
  static const char* const e0_chips[] = {"89S51", "89LS51"};
  for (const char* name : e0_chips) {
    if (strcmp(chip_name, name) == 0) return 0xE0;
  }
  return 0xE1;
}

// The sketch clocks SCK at its own rate: a crystal given with -o must be
// fast enough for it. (Its row refuses -ar: the sketch drives RST.)
std::unique_ptr<Transport> OpenArduinoRow(const std::any& settings, const TransportRun& run,
                                          Releases&) {
  if (run.osc_given && run.osc_khz <= 16 * ARDUINO_SCK_KHZ) {
    Fatal(EXIT_SETTINGS,
          "--arduino: the ArduinoISP sketch clocks SCK at %u kHz, which needs a crystal above "
          "%u kHz (-o gives %u kHz)\n",
          ARDUINO_SCK_KHZ, 16 * ARDUINO_SCK_KHZ, run.osc_khz);
  }
  return std::make_unique<ArduinoTransport>(std::any_cast<const ArduinoSettings&>(settings),
                                            DeviceCode(run.chip_name));
}
