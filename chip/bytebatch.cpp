#include "chip/bytebatch.h"

#include <algorithm>

#include "chip/chipcommands.h"
#include "platform/signals.h"

// Bytes in page writes go through the page buffer, never through a batch.
unsigned ByteBatch::Capacity(const Transport& transport) {
  return std::min(transport.BatchSize(), MAX_ENTRIES);
}

ByteBatch::ByteBatch(Chip& chip, Transport& transport, Memory memory, Progress& progress)
    : chip_(chip),
      transport_(transport),
      memory_(memory),
      progress_(progress),
      paged_(PageMode(chip, memory) && transport.PageFrames()),
      unchecked_(!transport.PageFrames() && transport.BatchSize() > 1 &&
                 chip.settings.verify_follows),
      capacity_(Capacity(transport)) {}

void ByteBatch::StoreInPage(int32_t address, uint8_t byte, bool counted) {
  if (PagedWrite(chip_, transport_, address, byte, memory_)) {
    progress_.Add(page_counted_);
    page_counted_ = 0;
  }
  if (counted) ++page_counted_;
}

void ByteBatch::Store(int32_t address, uint8_t byte, bool counted) {
  if (paged_) return StoreInPage(address, byte, counted);
  if (unchecked_) {
    UncheckedWrite(chip_, transport_, memory_, address, byte);
    if (counted) progress_.Add(1);
    return;
  }
  if (capacity_ <= 1) {
    PolledWrite(chip_, transport_, memory_, address, byte);
    if (counted) progress_.Add(1);
    return;
  }
  // An interrupt stops the run only between batches, when no answer is owed.
  if (count_ == 0) StopIfInterrupted();
  Entry& entry = entries_[count_++];
  entry = {address, byte, 0, !PolledWriteSkips(chip_, byte), counted};
  if (entry.written) QueueByteWrite(chip_, transport_, memory_, address, byte, &entry.answer);
  if (count_ == capacity_) Finish();
}

void ByteBatch::Finish() {
  if (paged_ && FlushPage(chip_, transport_, memory_)) {
    progress_.Add(page_counted_);
    page_counted_ = 0;
  }
  if (count_ == 0) return;
  transport_.Sync();
  const unsigned count = count_;
  count_ = 0;
  for (unsigned i = 0; i < count; ++i) {
    const Entry& entry = entries_[i];
    if (entry.written) {
      CheckByteWrite(chip_, transport_, memory_, entry.address, entry.byte, entry.answer);
    }
    if (entry.counted) progress_.Add(1);
  }
}
