// The pure parts of the USBasp access: the SERIAL text and the list shown
// when several boards are found.
#include <cstdio>

#include "platform/usbasp.h"

const char* UsbaspRequestName(UsbaspRequest request) {
  switch (request) {
    case USBASP_CONNECT:
      return "connect";
    case USBASP_DISCONNECT:
      return "disconnect";
    case USBASP_TRANSMIT:
      return "transmit";
    case USBASP_ENABLEPROG:
      return "enable programming";
    case USBASP_SETISPSCK:
      return "set the SCK";
    case USBASP_GETCAPABILITIES:
      return "capabilities";
  }
  return "request";
}

bool ParseUsbaspSerial(const std::string& text, std::string* error) {
  if (text.size() > 126) {
    *error = "the serial number is longer than a USB string descriptor holds";
    return false;
  }
  for (unsigned char c : text) {
    if (c <= ' ' || c > '~') {
      *error = "a serial number is printable text without blanks";
      return false;
    }
  }
  return true;
}

std::string UsbaspChoiceText(const std::vector<UsbaspFound>& found) {
  std::string text = "Several USBasp boards found; name one with --usbasp=SERIAL:\n";
  bool unnamed = false;
  for (const UsbaspFound& board : found) {
    unnamed = unnamed || board.serial.empty();
    char line[200];
    snprintf(line, sizeof line, "  bus %03u device %03u, firmware %x.%02x, %s%s\n", board.bus,
             board.address, board.version >> 8, board.version & 0xFF,
             board.serial.empty() ? "no serial number" : "serial number ", board.serial.c_str());
    text += line;
  }
  if (unnamed) text += "A board without a serial number can't be named: unplug the others.\n";
  return text;
}
