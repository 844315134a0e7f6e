// The pure parts of the FTDI access: which chip a DEVICE text names, the list
// shown when several are found, and the baud rate of a pin-state rate.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "platform/ftdi.h"

const FtdiProduct ftdi_products[FTDI_PRODUCTS] = {
    {.vendor = 0x0403, .product = 0x6001, .name = "FT232R", .high_speed = false},
    {.vendor = 0x0403, .product = 0x6010, .name = "FT2232", .high_speed = true},
    {.vendor = 0x0403, .product = 0x6011, .name = "FT4232", .high_speed = true},
    {.vendor = 0x0403, .product = 0x6014, .name = "FT232H", .high_speed = true},
    {.vendor = 0x0403, .product = 0x6015, .name = "FT230X", .high_speed = false},
};

namespace {

// A number as libftdi reads one: decimal, 0x hex or 0 octal, the whole text.
bool IsNumber(const std::string& text, unsigned long max) {
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  const unsigned long value = strtoul(text.c_str(), &end, 0);
  return *end == '\0' && value <= max;
}

// Splits at each ':' or '/' named in separators, in order; false when a
// separator is missing.
bool Split(const std::string& text, const char* separators, std::vector<std::string>* fields) {
  size_t start = 0;
  for (const char* s = separators; *s; ++s) {
    const size_t at = text.find(*s, start);
    if (at == std::string::npos) return false;
    fields->push_back(text.substr(start, at - start));
    start = at + 1;
  }
  fields->push_back(text.substr(start));
  return true;
}

bool ValidDescription(const std::string& text) {
  std::vector<std::string> f;
  switch (text[0]) {
    case 'd':
      return Split(text.substr(2), "/", &f) && IsNumber(f[0], 255) && IsNumber(f[1], 255);
    case 'i':
      if (Split(text.substr(2), "::", &f)) {
        return IsNumber(f[0], 0xFFFF) && IsNumber(f[1], 0xFFFF) && IsNumber(f[2], 255);
      }
      f.clear();
      return Split(text.substr(2), ":", &f) && IsNumber(f[0], 0xFFFF) && IsNumber(f[1], 0xFFFF);
    default:
      return Split(text.substr(2), "::", &f) && IsNumber(f[0], 0xFFFF) && IsNumber(f[1], 0xFFFF) &&
             !f[2].empty();
  }
}

bool PrintableWithout(const std::string& text, const char* refused) {
  for (unsigned char c : text) {
    if (c <= ' ' || c > '~') return false;
    for (const char* r = refused; *r; ++r) {
      if (c == *r) return false;
    }
  }
  return true;
}

}  // namespace

bool ParseFtdiDevice(const std::string& device, FtdiSelection* selection, std::string* error) {
  std::string text = device;
  selection->channel = 0;
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    const std::string channel = text.substr(at + 1);
    if (channel.size() != 1 || toupper(static_cast<unsigned char>(channel[0])) < 'A' ||
        toupper(static_cast<unsigned char>(channel[0])) > 'D') {
      *error = "the channel after '@' is A, B, C or D";
      return false;
    }
    selection->channel = toupper(static_cast<unsigned char>(channel[0])) - 'A';
    text.erase(at);
  }
  selection->text = text;
  if (text.empty()) {
    selection->kind = FtdiSelection::FIRST;
    return true;
  }
  if (!PrintableWithout(text, "")) {
    *error = "the device name holds a blank or a control character";
    return false;
  }
  if (text.size() >= 2 && text[1] == ':' && (text[0] == 'd' || text[0] == 'i' || text[0] == 's')) {
    selection->kind = FtdiSelection::DESCRIPTION;
    if (ValidDescription(text)) return true;
    *error = "write d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL or a serial number";
    return false;
  }
  if (!PrintableWithout(text, ":/")) {
    *error = "write d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX, s:VID:PID:SERIAL or a serial number";
    return false;
  }
  selection->kind = FtdiSelection::SERIAL;
  return true;
}

std::string FtdiChoiceText(const std::vector<FtdiFound>& found) {
  std::string text = std::to_string(found.size()) +
                     " FTDI chips found; name one with --ftdi=SERIAL"
                     " or --ftdi=i:VID:PID:INDEX:\n";
  for (const FtdiFound& chip : found) {
    char line[64];
    snprintf(line, sizeof line, "  i:0x%04x:0x%04x:%u", chip.vendor, chip.product, chip.index);
    text += line;
    text += "  serial " + (chip.serial.empty() ? std::string("(none)") : SafeText(chip.serial));
    if (!chip.description.empty()) text += "  " + SafeText(chip.description);
    text += "\n";
  }
  return text;
}

std::string FtdiOctalNote(const std::string& text) {
  std::vector<std::string> f;
  if (text.size() < 2 || (text[0] != 'i' && text[0] != 's') || !Split(text.substr(2), ":", &f)) {
    return "";
  }
  const std::string product = f[1].substr(0, f[1].find(':'));
  for (const std::string& id : {f[0], product}) {
    if (id.size() > 1 && id[0] == '0' && isdigit(static_cast<unsigned char>(id[1]))) {
      return "A number with a leading 0 is octal there: write 0x" + id.substr(1) + " for the ID " +
             id.substr(1) + " in hex.\n";
    }
  }
  return "";
}

std::string FtdiFoundName(const FtdiFound& found) {
  char name[32];
  snprintf(name, sizeof name, "i:0x%04x:0x%04x:%u", found.vendor, found.product, found.index);
  return name + (found.serial.empty() ? "" : " serial " + SafeText(found.serial));
}

// The baud-rate generator's range at the chip: 3 MBaud down to 3 MHz / 16384.
constexpr unsigned BAUD_MIN = 184;
constexpr unsigned BAUD_MAX = 3000000;

unsigned FtdiBaudForRate(unsigned rate, unsigned factor) {
  const unsigned baud = rate / (16 * factor);
  const unsigned lowest = (BAUD_MIN + factor - 1) / factor, highest = BAUD_MAX / factor;
  return baud < lowest ? lowest : baud > highest ? highest : baud;
}

unsigned FtdiRateForBaud(unsigned baud, unsigned factor) { return baud * 16 * factor; }
