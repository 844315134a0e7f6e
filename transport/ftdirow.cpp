/*
 * Keeps the --ftdi choice as an FtdiSelection in a std::any, which the log names and the opener
 * cast back, so both need settings that ParseFtdiRow filled.
 */
#include "transport/ftdirow.h"

#include <cstdio>

#include "transport/ftditransport.h"
#include "transport/transporttable.h"

bool ParseFtdiRow(const std::string& text, std::any* settings, std::string* error) {
  FtdiSelection selection;
  if (!ParseFtdiDevice(text, &selection, error)) return false;
  *settings = selection;
  return true;
}

TransportLogNames FtdiLogNames(const std::any& settings, const TransportRun&) {
  return {"ftdi", std::any_cast<const FtdiSelection&>(settings).text};
}

std::unique_ptr<Transport> OpenFtdiRow(const std::any& settings, const TransportRun& run,
                                       Releases&) {
  // A map file replaces this wiring whole: without XTAL in the file that line is -1, and the
  // FtdiTransport constructor then refuses an osc_khz of 0.
  BitbangPins pins = FtdiDefaultPins();
  if (run.map_file) {
    const BitbangMap map = ReadBitbangMapFile(run.map_file, ftdi_map_lines);
    printf("Adapter '%s'\n", map.name.c_str());
    pins = FtdiPinsOf(map);
  }
  return std::make_unique<FtdiTransport>(std::any_cast<const FtdiSelection&>(settings), pins,
                                         run.osc_khz, run.reset_inverted);
}
