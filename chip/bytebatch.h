// The byte writes of one pass, checked a batch at a time where the
// transport's answers cost a round trip: each byte is written, waited for
// and read back in the stream, and the read-backs are checked together when
// the batch is full or the pass ends. A byte that did not read back as
// written is polled then, in address order, so that the messages, the
// progress and the exit codes are those of a byte checked at once, and no
// byte is counted before its check. On a transport that answers at once,
// or that checks its writes itself, every byte takes the plain write path. Bytes in page writes go
// through the page buffer, and count once their page has been written and checked. On a transport
// without page writes every byte is a byte write. Where such a transport also batches its answers
// (each command a message to a firmware, whose line sets the pace), a pass that the verify pass
// follows sends the writes alone: the verify reads every byte written, so a read-back per byte
// would double the line's bytes for no further check.
#pragma once

#include <cstdint>

#include "chip/device.h"
#include "chip/progress.h"
#include "transport/transport.h"

class ByteBatch {
 public:
  ByteBatch(Chip& chip, Transport& transport, Memory memory, Progress& progress);

  // Writes byte at address; counted: it adds one to the progress once
  // checked.
  void Store(int32_t address, uint8_t byte, bool counted);
  // Checks the writes not yet checked; in page mode writes and checks the
  // page held.
  void Finish();

 private:
  struct Entry {
    int32_t address;
    uint8_t byte;
    uint8_t answer;  // the read-back, once the transport has synced
    bool written;    // false for a byte that the write leaves out
    bool counted;
  };
  static constexpr unsigned MAX_ENTRIES = 256;
  static unsigned Capacity(const Transport& transport);
  void StoreInPage(int32_t address, uint8_t byte, bool counted);

  Chip& chip_;
  Transport& transport_;
  const Memory memory_;
  Progress& progress_;
  const bool paged_;         // bytes through the page buffer
  const bool unchecked_;     // writes alone: the verify pass checks them
  const unsigned capacity_;  // 1: no batching
  Entry entries_[MAX_ENTRIES];
  unsigned count_ = 0;
  uint32_t page_counted_ = 0;  // counted bytes in the page held
};
