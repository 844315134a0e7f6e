// The progress of one pass over a memory (write, read, blank check, verify).
// Into a pipe or a file it is the dots: one per step of bytes, each flushed
// at once. On a terminal the row of the dots also shows a live account of the
// pass after them (a bar, the percentage, the bytes, the elapsed and the
// remaining time), redrawn at most ten times a second on the host's clock;
// when the pass ends the account is wiped, so that the screen reads as the
// piped text does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

// What the live account shows: the pass, its bytes and its times.
struct ProgressView {
  const char* pass;     // "write", "read", "blank check", "verify"
  uint32_t done;        // bytes done
  uint32_t total;       // bytes of the whole pass; 0 when unknown
  uint64_t elapsed_ns;  // since the pass began
};

// Writes the live account into text (at most size bytes with the final NUL)
// and returns its length: "write [#####.....]  50%  4096/8192 bytes  0:04
// elapsed, 0:04 left". The remaining time is left out until a byte is done.
size_t FormatProgress(const ProgressView& view, char* text, size_t size);

class Progress {
 public:
  // prefix: what the row already shows before the dots ("Code: " or "").
  // step: bytes per dot. total: the bytes the pass will count. columns: the
  // terminal's width for a live account, 0 for none. clock_ns: the host's
  // clock, which the redraws are timed on (never the port's).
  Progress(const char* pass, const char* prefix, uint32_t step, uint32_t total, int columns,
           uint64_t (*clock_ns)() = MonotonicClockNs);
  // Wipes a live account that is still shown.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts bytes: called for every byte, so it costs a comparison or two
  // unless a dot is due or the host's clock is to be looked at.
  void Add(uint32_t count) {
    count_ += count;
    done_ += count;
    if (count_ >= step_ || done_ >= next_look_) Advance();
  }

  // Ends the live account: the row shows the prefix and the dots, as piped.
  // Bytes counted afterwards print plain dots.
  void Finish();

 private:
  void Advance();
  void Draw(uint64_t now_ns);
  void Wipe();

  uint64_t (*clock_ns_)();
  const char* pass_;
  const char* prefix_;
  uint32_t step_;
  uint32_t total_;
  uint32_t count_ = 0;  // bytes since the last dot
  uint32_t done_ = 0;   // bytes of the pass
  uint32_t dots_ = 0;
  uint32_t next_look_;  // done_ at which the clock is looked at next
  uint32_t look_every_;
  bool live_;
  size_t room_;         // columns left for the dots and the account
  size_t row_end_ = 0;  // furthest column after the prefix drawn on
  uint64_t start_ns_ = 0;
  uint64_t drawn_ns_ = 0;  // when the account was last drawn
};
