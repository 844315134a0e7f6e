// What a run shows of its passes over the memories.
//
// Into a pipe or a file (and with traces on) each pass prints its dots, one
// per step of bytes, each flushed at once. On a terminal the row shows a live
// line of a fixed layout instead ("write [#####.....]  50% 0:04 left"),
// redrawn after every dot and at most ten times a second between them on the
// host's clock; when the pass ends the row keeps one line of what the pass
// did ("write 8192 bytes in 4.3 s") and the next row shows the dots as piped.
// --progress=percent prints the percentage of the pass on a line of its own
// each time it grows, for a program that reads the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chip/progress.h"

enum ProgressStyle {
  PROGRESS_DOTS,     // the plain dots
  PROGRESS_LIVE,     // a live line and a kept line on a terminal
  PROGRESS_PERCENT,  // bare percentages
};

// The live line's text, at most 39 columns wide while the remaining time is
// under ten minutes: "verify [#####.....]  50% 0:04 left". The time left is
// shown as -:-- until a byte is done.
// Writes it into text (at most size bytes with the final NUL) and returns its
// length.
size_t LiveLine(const char* pass, uint32_t done, uint32_t total, uint64_t elapsed_ns, char* text,
                size_t size);

// The line a pass leaves: "write 8192 bytes in 4.3 s", or for a pass that
// ended early "write 512 of 8192 bytes in 0.3 s".
std::string KeptLine(const char* pass, uint32_t done, uint32_t total, uint64_t elapsed_ns);

class PassScreen final : public ProgressSink {
 public:
  // columns: the terminal's width, for PROGRESS_LIVE; a pass whose row does
  // not fit shows the plain dots. clock_ns: the host's clock.
  PassScreen(ProgressStyle style, int columns, uint64_t (*clock_ns)());

  void Begin(const char* pass, const char* prefix, uint32_t total) override;
  void Dot(uint32_t done) override;
  void Between(uint32_t done) override;
  void End(uint32_t done) override;
  void Bad(int32_t address) override;

  // The first byte that a pass found wrong; -1 while none was.
  int32_t first_bad() const { return first_bad_; }

 private:
  void Draw(uint32_t done, uint64_t now_ns);
  void Percent(uint32_t done);

  const ProgressStyle style_;
  const size_t width_;  // columns a live line may use: never the last one
  uint64_t (*clock_ns_)();
  const char* pass_ = "";
  const char* prefix_ = "";
  uint32_t total_ = 0;
  uint32_t dots_ = 0;
  bool live_ = false;   // this pass shows a live line
  bool shown_ = false;  // the live line has been drawn in this pass
  size_t drawn_ = 0;    // columns of the row written on
  uint64_t start_ns_ = 0;
  uint64_t drawn_ns_ = 0;
  int percent_ = -1;  // the last percentage printed
  int32_t first_bad_ = -1;
};
