// Helpers of the memory-image and HEX-file tests: HEX records built
// independently of the reader and a readable dump of an image, with the
// scratch folders and child processes of tests/support.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "tests/support/child_process.h"

// One Intel HEX record with a correct checksum, without a line end.
inline std::string Record(int type, uint32_t address, const std::vector<uint8_t>& data) {
  char text[16];
  snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(data.size()), address & 0xFFFF, type);
  std::string line = text;
  unsigned sum = unsigned(data.size()) + (address & 0xFF) + ((address >> 8) & 0xFF) + type;
  for (uint8_t b : data) {
    snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  snprintf(text, sizeof text, "%02X", (256 - sum % 256) % 256);
  return line + text;
}

inline std::string Data(uint32_t address, const std::vector<uint8_t>& data) {
  return Record(0, address, data) + "\n";
}
inline const char eof_record[] = ":00000001FF\n";

// The byte that the generated test images hold at an address.
inline uint8_t Pattern(uint32_t address) { return uint8_t(address * 7 + (address >> 8) + 3); }

inline std::vector<uint8_t> PatternBytes(uint32_t address, int n) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(Pattern(address + i));
  return bytes;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// Every portion as "start+length", followed by its bytes when it has at most
// 16, or by "=pattern" when every byte is Pattern() of its address.
inline std::string Dump(const Image& image) {
  std::string text;
  for (const Portion& p : image) {
    char head[32];
    snprintf(head, sizeof head, "%X+%u", unsigned(p.start), unsigned(p.bytes.size()));
    text += text.empty() ? "" : " ";
    text += head;
    bool pattern = true;
    std::string bytes;
    for (size_t i = 0; i < p.bytes.size(); ++i) {
      snprintf(head, sizeof head, "%02X", p.bytes[i]);
      bytes += head;
      pattern = pattern && p.bytes[i] == Pattern(p.start + uint32_t(i));
    }
    text += p.bytes.size() <= 16 ? ":" + bytes : pattern ? "=pattern" : ":" + bytes;
  }
  return text;
}

// An image of portions of Pattern() bytes, each given as start and length.
inline Image PatternImage(const std::vector<std::pair<uint32_t, int>>& portions) {
  Image image;
  for (const auto& [start, length] : portions) {
    AddPortion(&image, start, PatternBytes(start, length).data(), size_t(length));
  }
  return image;
}
