// Memory images: a CodeList of CodePortion runs of contiguous bytes.
#pragma once

#include <cstdint>

#include "common/lists.h"

class CodePortion : public Listable {
 public:
  // Copies l bytes from d into a buffer of the portion's own.
  CodePortion(int32_t addr, int32_t l, const uint8_t* d);
  ~CodePortion() override;
  CodePortion(const CodePortion&) = delete;
  CodePortion& operator=(const CodePortion&) = delete;

  // addr is an absolute address inside the portion.
  uint8_t getByte(int32_t addr) const;
  uint8_t setByte(int32_t addr, uint8_t b);
  // The inclusive end. Addresses are unsigned 32-bit values kept in signed
  // fields: compare them through uint32_t.
  int32_t endAddress() const { return int32_t(uint32_t(_addr) + uint32_t(_len) - 1); }

  int32_t _addr;   // address of the first byte
  int32_t _len;    // number of bytes, never 0
  uint8_t* _data;  // the bytes, in address order
};

class CodeList : public List {};
