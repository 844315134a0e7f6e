#include "transport/ftdirow.h"

#include <cstdio>

#include "transport/ftditransport.h"
#include "transport/transporttable.h"
#include "base/messages.h"
#include "platform/fileopen.h"

bool ParseFtdiRow(const std::string& text, std::any* settings, std::string* error) {
  FtdiSelection selection;
  if (!ParseFtdiDevice(text, &selection, error)) return false;
  *settings = selection;
  return true;
}

TransportLogNames FtdiLogNames(const std::any& settings, const TransportRun&) {
  return {"ftdi", std::any_cast<const FtdiSelection&>(settings).text};
}

// The text of a pin-map file, read whole; a file of more than 64 KB is no
// pin map.
static std::string MapFileText(const char* path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(OpenForReading(path), fclose);
  if (!file) Fatal(EXIT_SETTINGS, "Can't open file '%s'\n", path);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0 && text.size() <= 65536) {
    text.append(buffer, n);
  }
  if (ferror(file.get()) || text.size() > 65536) {
    Fatal(EXIT_SETTINGS, "Can't read file '%s'\n", path);
  }
  return text;
}

std::unique_ptr<Transport> OpenFtdiRow(const std::any& settings, const TransportRun& run,
                                       Releases&) {
  BitbangPins pins = FtdiDefaultPins();
  if (run.map_file) {
    std::string name = "(null)", error;
    if (!ParseFtdiMap(MapFileText(run.map_file), &pins, &name, &error)) {
      Fatal(EXIT_SETTINGS, "%s", error.c_str());
    }
    printf("Adapter '%s'\n", SafeText(name).c_str());
  }
  return std::make_unique<FtdiTransport>(std::any_cast<const FtdiSelection&>(settings), pins,
                                         run.osc_khz, run.reset_inverted);
}
