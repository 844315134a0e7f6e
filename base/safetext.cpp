// The quoting of text from files into messages, apart from Fatal and Trace so
// that programs with messages of their own (the fuzz targets) share it.
#include "base/messages.h"

std::string SafeText(const std::string& text, size_t limit) {
  std::string safe;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == limit) return safe + "...";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      safe += static_cast<char>(c);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      safe += "\\x";
      safe += digits[c >> 4];
      safe += digits[c & 15];
    }
  }
  return safe;
}
