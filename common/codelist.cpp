#include "common/codelist.h"

#include <cstring>

#include "base/messages.h"

CodePortion::CodePortion(int32_t addr, int32_t l, const uint8_t* d) : _addr(addr), _len(l) {
  KASSERT(l != 0);
  KASSERT(d != 0);
  _data = new uint8_t[l];
  memcpy(_data, d, l);
}

CodePortion::~CodePortion() { delete[] _data; }

// The assertions test the offset into the portion. It is formed as an
// unsigned 32-bit difference, so an address below the portion gives a large
// offset that fails like one above it.
uint8_t CodePortion::getByte(int32_t absolute) const {
  const int64_t addr = uint32_t(absolute) - uint32_t(_addr);
  KASSERT(addr >= 0 && addr < _len);
  return _data[addr];
}

uint8_t CodePortion::setByte(int32_t absolute, uint8_t b) {
  const int64_t addr = uint32_t(absolute) - uint32_t(_addr);
  KASSERT(addr >= 0 && addr < _len);
  _data[addr] = b;
  return b;
}
