#include "common/progress.h"

#include <cstdio>
#include <cstring>

static const uint64_t redraw_ns = 100000000;  // ten redraws a second at most
static const int bar_width = 10;

static unsigned Seconds(uint64_t ns) { return static_cast<unsigned>(ns / 1000000000); }

size_t FormatProgress(const ProgressView& view, char* text, size_t size) {
  const uint32_t done = view.done < view.total ? view.done : view.total;
  const unsigned percent =
      view.total ? static_cast<unsigned>(uint64_t(done) * 100 / view.total) : 0;
  char bar[bar_width + 1];
  const int filled = static_cast<int>(percent * bar_width / 100);
  for (int i = 0; i < bar_width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[bar_width] = 0;
  const unsigned elapsed = Seconds(view.elapsed_ns);
  int length = snprintf(text, size, "%s [%s] %3u%%  %lu/%lu bytes  %u:%02u elapsed", view.pass, bar,
                        percent, static_cast<unsigned long>(done),
                        static_cast<unsigned long>(view.total), elapsed / 60, elapsed % 60);
  if (done != 0 && length >= 0 && static_cast<size_t>(length) < size) {
    const unsigned left = Seconds(view.elapsed_ns * (view.total - done) / done);
    length += snprintf(text + length, size - length, ", %u:%02u left", left / 60, left % 60);
  }
  if (length < 0) return 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

Progress::Progress(const char* pass, const char* prefix, uint32_t step, uint32_t total, int columns,
                   uint64_t (*clock_ns)())
    : clock_ns_(clock_ns),
      pass_(pass),
      prefix_(prefix),
      step_(step),
      total_(total),
      next_look_(UINT32_MAX),
      look_every_(step >= 8 ? step / 8 : 1),
      live_(false),
      room_(0) {
  if (columns <= 0) return;
  // Nothing is ever drawn in the last column, where a terminal wraps: once
  // a row has wrapped, a carriage return no longer leads back to its start.
  const size_t width = static_cast<size_t>(columns) - 1;
  room_ = width > strlen(prefix) ? width - strlen(prefix) : 0;
  live_ = room_ > 0;
  if (!live_) return;
  next_look_ = look_every_;
  start_ns_ = clock_ns_();
  Draw(start_ns_);
}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
  if (!live_) return;
  Wipe();
  live_ = false;
  next_look_ = UINT32_MAX;
}

void Progress::Advance() {
  while (count_ >= step_) {
    count_ -= step_;
    // A dot that would reach the last column ends the live account first:
    // the rest of the row is written once, as piped, and may wrap.
    if (live_ && dots_ >= room_) Finish();
    ++dots_;
    putchar('.');
    fflush(stdout);  // the user sees each dot while the port is busy
  }
  if (!live_ || done_ < next_look_) return;
  next_look_ = done_ + look_every_;
  const uint64_t now = clock_ns_();
  if (now - drawn_ns_ >= redraw_ns) Draw(now);
}

// The row is the prefix, the dots, two blanks and the account; the cursor is
// then put back after the dots, where the next dot, " done" or a message goes.
static void BackToDots(const char* prefix, uint32_t dots) {
  putchar('\r');
  fputs(prefix, stdout);
  for (uint32_t i = 0; i < dots; ++i) putchar('.');
}

void Progress::Draw(uint64_t now_ns) {
  drawn_ns_ = now_ns;
  char text[160];
  const size_t length =
      FormatProgress({pass_, done_, total_, now_ns - start_ns_}, text, sizeof text);
  const size_t used = dots_ + 2;
  if (used >= room_) return;
  const size_t shown = length < room_ - used ? length : room_ - used;
  fputs("  ", stdout);
  fwrite(text, 1, shown, stdout);
  // Blanks over what an earlier, longer account left.
  for (size_t column = used + shown; column < row_end_; ++column) putchar(' ');
  if (used + shown > row_end_) row_end_ = used + shown;
  BackToDots(prefix_, dots_);
  fflush(stdout);
}

void Progress::Wipe() {
  for (size_t column = dots_; column < row_end_; ++column) putchar(' ');
  BackToDots(prefix_, dots_);
  fflush(stdout);
  row_end_ = 0;
}
