#include "image/image.h"

#include <algorithm>
#include <utility>

#include "base/messages.h"

uint8_t& Portion::At(uint32_t address) {
  KASSERT(Holds(address));
  return bytes[address - start];
}

void AddPortion(Image* image, uint32_t start, const uint8_t* bytes, size_t n) {
  KASSERT(n != 0);
  KASSERT(bytes);
  image->push_back({start, std::vector<uint8_t>(bytes, bytes + n)});
}

// Equal starts mean overlapping portions, which the HEX reader refuses, so the
// order among portions of the same start and end never shows.
void SortImage(Image* image) {
  std::sort(image->begin(), image->end(), [](const Portion& a, const Portion& b) {
    return a.start != b.start ? a.start < b.start : a.End() < b.End();
  });
}

Portion* FindPortion(Image* image, uint32_t address) {
  for (Portion& p : *image) {
    if (p.Holds(address)) return &p;
  }
  return nullptr;
}

// One pass: what lies below the boundary stays in code, in its order.
void SplitImage(Image* code, Image* data, uint32_t boundary) {
  size_t kept = 0;
  for (Portion& p : *code) {
    if (p.start >= boundary) {
      data->push_back({p.start - boundary, std::move(p.bytes)});
      continue;
    }
    if (p.End() >= boundary) {
      const size_t low = boundary - p.start;
      data->push_back({0, std::vector<uint8_t>(p.bytes.begin() + low, p.bytes.end())});
      p.bytes.resize(low);
    }
    if (&p != &(*code)[kept]) (*code)[kept] = std::move(p);
    ++kept;
  }
  code->erase(code->begin() + kept, code->end());
}
