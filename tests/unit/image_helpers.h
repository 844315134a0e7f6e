// Helpers of the memory-image and HEX-file tests: HEX records built
// independently of the reader and a readable dump of an image, with the
// scratch folders and child processes of tests/support.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/codelist.h"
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
inline std::string Dump(const CodeList& image) {
  std::string text;
  for (Listable* e = image.first(); e; e = image.last() == e ? nullptr : e->next) {
    const CodePortion* p = static_cast<const CodePortion*>(e);
    char head[32];
    snprintf(head, sizeof head, "%X+%d", unsigned(p->_addr), p->_len);
    text += text.empty() ? "" : " ";
    text += head;
    bool pattern = true;
    std::string bytes;
    for (int i = 0; i < p->_len; ++i) {
      snprintf(head, sizeof head, "%02X", p->_data[i]);
      bytes += head;
      pattern = pattern && p->_data[i] == Pattern(uint32_t(p->_addr) + i);
    }
    text += p->_len <= 16 ? ":" + bytes : pattern ? "=pattern" : ":" + bytes;
  }
  return text;
}

inline void EmptyImage(CodeList& image) {
  while (!image.empty()) image.destroy(image.first());
}
