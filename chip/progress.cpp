/*
 * Carries bytes counted by Add into dots and in-between reports for the sink, until Finish closes
 * it.
 */
#include "chip/progress.h"

#include <cstdio>

Progress::Progress(const char* pass, const char* prefix, uint32_t step, uint32_t total,
                   ProgressSink* sink)
    : sink_(sink),
      step_(step),
      next_look_(sink ? (step >= 8 ? step / 8 : 1) : UINT32_MAX),
      look_every_(step >= 8 ? step / 8 : 1),
      open_(true) {
  if (sink_) sink_->Begin(pass, prefix, total);
}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
  if (!open_) return;
  // The destructor calls Finish again; this keeps End to one call.
  open_ = false;
  next_look_ = UINT32_MAX;
  if (sink_) sink_->End(done_);
}

void Progress::Advance() {
  while (count_ >= step_) {
    count_ -= step_;
    if (open_ && sink_) {
      // Where this dot fell due: with step 512, a first Add(1200) gives Dot(512), then Dot(1024).
      sink_->Dot(done_ - count_);
    } else {
      putchar('.');
      fflush(stdout);  // the user sees each dot while the port is busy
    }
  }
  if (!open_ || !sink_ || done_ < next_look_) return;
  next_look_ = done_ + look_every_;
  sink_->Between(done_);
}
