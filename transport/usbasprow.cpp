/*
 * Carries the USBasp's serial number from the option to the transport and the log: parsing stores
 * a std::string in the std::any, and the other two functions must find exactly that type, or
 * any_cast throws.
 */
#include "transport/usbasprow.h"

#include "platform/usbasp.h"
#include "transport/transporttable.h"
#include "transport/usbasptransport.h"

bool ParseUsbaspRow(const std::string& text, std::any* settings, std::string* error) {
  // On failure settings stays as it was.
  if (!ParseUsbaspSerial(text, error)) return false;
  *settings = text;
  return true;
}

std::unique_ptr<Transport> OpenUsbaspRow(const std::any& settings, const TransportRun& run,
                                         Releases&) {
  return std::make_unique<UsbaspTransport>(std::any_cast<const std::string&>(settings),
                                           run.osc_khz);
}

TransportLogNames UsbaspLogNames(const std::any& settings, const TransportRun&) {
  return {"usbasp", std::any_cast<const std::string&>(settings)};
}
