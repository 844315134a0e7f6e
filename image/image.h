// Memory images: the bytes that a chip memory is to receive or did hold, as
// portions of contiguous bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A run of contiguous bytes. Addresses are unsigned 32-bit values: a file may
// place data anywhere below 4 GB, and whatever lies beyond the chip is refused
// by the fit test instead of wrapping to low addresses. A portion holds at
// least one byte and never runs past 0xFFFFFFFF.
struct Portion {
  uint32_t start;              // address of the first byte
  std::vector<uint8_t> bytes;  // the bytes, in address order

  // The inclusive end.
  uint32_t End() const { return start + uint32_t(bytes.size() - 1); }
  // An address below start wraps to a large offset and is not held either.
  bool Holds(uint32_t address) const { return address - start < bytes.size(); }
  // The byte at an address that the portion holds.
  uint8_t& At(uint32_t address);
};

// The portions of one memory. The HEX reader leaves them ordered by address
// and free of overlap, and the chip read makes them in order, so the last
// portion holds the highest address. Portions that abut stay apart.
using Image = std::vector<Portion>;

// Appends a portion of n bytes (n > 0) copied from bytes.
void AddPortion(Image* image, uint32_t start, const uint8_t* bytes, size_t n);

// Orders the portions by start address, equal starts by end address.
void SortImage(Image* image);

// The first portion that holds address; null when none does.
Portion* FindPortion(Image* image, uint32_t address);

// Moves what an ordered code image holds at and above boundary into data,
// at addresses less boundary, keeping the order: a portion that straddles
// the boundary keeps its lower part in code.
void SplitImage(Image* code, Image* data, uint32_t boundary);
