#include "transport/gpiooptions.h"

#include <vector>

#include "transport/linetransports.h"
#include "transport/transporttable.h"

namespace {

constexpr const char* GPIO_SIGNALS[5] = {"SCK", "MOSI", "MISO", "RST", "XTAL"};

// A line offset: decimal digits only, at most GPIO_OFFSET_MAX.
bool ParseOffset(const std::string& text, unsigned* offset) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > GPIO_OFFSET_MAX) return false;
  *offset = value;
  return true;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(text.substr(start, comma - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool ParseLines(const std::string& text, unsigned* lines, unsigned* count, std::string* error) {
  const std::vector<std::string> parts = SplitCommas(text);
  if (parts.size() < 4 || parts.size() > 5) {
    *error = "give four or five line offsets: SCK,MOSI,MISO,RST[,XTAL]";
    return false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseOffset(parts[i], &lines[i])) {
      *error = std::string("the ") + GPIO_SIGNALS[i] + " line \"" + parts[i] +
               "\" is no line offset (0 to " + std::to_string(GPIO_OFFSET_MAX) + ")";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (lines[j] == lines[i]) {
        *error = "line " + std::to_string(lines[i]) + " is given twice (" + GPIO_SIGNALS[j] +
                 " and " + GPIO_SIGNALS[i] + ")";
        return false;
      }
    }
  }
  *count = unsigned(parts.size());
  return true;
}

int FindGpioLine(const std::string& name) {
  unsigned offset = 0;
  return ParseOffset(name, &offset) ? int(offset) : -1;
}

}  // namespace

const BitbangLineNames gpio_map_lines = {.port = "GPIO", .find = FindGpioLine};

void SetGpioMapLines(const BitbangMap& map, GpioWiring* wiring) {
  wiring->sck = unsigned(map.sck.line);
  wiring->mosi = unsigned(map.mosi.line);
  wiring->miso = unsigned(map.miso.line);
  wiring->rst = unsigned(map.rst.line);
  wiring->has_xtal = map.xtal.line >= 0;
  wiring->xtal = wiring->has_xtal ? unsigned(map.xtal.line) : 0;
  wiring->sck_inverted = map.sck.inverted;
  wiring->mosi_inverted = map.mosi.inverted;
  wiring->miso_inverted = map.miso.inverted;
  wiring->rst_inverted = map.rst.inverted;
  wiring->xtal_inverted = map.xtal.inverted;
}

bool ParseGpioOption(const std::string& text, GpioWiring* wiring, std::string* error) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos && !text.empty()) {
    *wiring = GpioWiring();
    wiring->chip = text;
    wiring->lines_given = false;
    return true;
  }
  if (colon == std::string::npos || colon == 0) {
    *error = "give the chip and the lines: CHIP:SCK,MOSI,MISO,RST[,XTAL]";
    return false;
  }
  unsigned lines[5];
  unsigned count = 0;
  if (!ParseLines(text.substr(colon + 1), lines, &count, error)) return false;
  *wiring = GpioWiring();
  wiring->chip = text.substr(0, colon);
  wiring->sck = lines[0];
  wiring->mosi = lines[1];
  wiring->miso = lines[2];
  wiring->rst = lines[3];
  wiring->has_xtal = count == 5;
  if (wiring->has_xtal) wiring->xtal = lines[4];
  return true;
}

bool ParseSpidevOption(const std::string& text, SpidevWiring* wiring, std::string* error) {
  const size_t last = text.rfind(':');
  const size_t middle =
      last == std::string::npos || last == 0 ? std::string::npos : text.rfind(':', last - 1);
  if (middle == std::string::npos || middle == 0 || middle + 1 == last) {
    *error = "give the device, the GPIO chip and the RST line: DEVICE:CHIP:RST";
    return false;
  }
  unsigned rst = 0;
  const std::string line = text.substr(last + 1);
  if (!ParseOffset(line, &rst)) {
    *error = "the RST line \"" + line + "\" is no line offset (0 to " +
             std::to_string(GPIO_OFFSET_MAX) + ")";
    return false;
  }
  wiring->device = text.substr(0, middle);
  wiring->chip = text.substr(middle + 1, last - middle - 1);
  wiring->rst = rst;
  return true;
}

bool ParseGpioRow(const std::string& text, std::any* settings, std::string* error) {
  GpioWiring wiring;
  if (!ParseGpioOption(text, &wiring, error)) return false;
  *settings = wiring;
  return true;
}

bool ParseSpidevRow(const std::string& text, std::any* settings, std::string* error) {
  SpidevWiring wiring;
  if (!ParseSpidevOption(text, &wiring, error)) return false;
  *settings = wiring;
  return true;
}

TransportLogNames GpioLogNames(const std::any&, const TransportRun&) { return {"gpio", ""}; }

TransportLogNames SpidevLogNames(const std::any&, const TransportRun&) { return {"spidev", ""}; }
