#include "programmer/screen.h"

#include <cstdio>
#include <cstring>

static const uint64_t redraw_ns = 100000000;  // ten redraws a second at most
static const int bar_width = 10;

static unsigned Percent(uint32_t done, uint32_t total) {
  if (total == 0) return 100;
  return static_cast<unsigned>(uint64_t(done < total ? done : total) * 100 / total);
}

size_t LiveLine(const char* pass, uint32_t done, uint32_t total, uint64_t elapsed_ns, char* text,
                size_t size) {
  const unsigned percent = Percent(done, total);
  char bar[bar_width + 1];
  const int filled = static_cast<int>(percent * bar_width / 100);
  for (int i = 0; i < bar_width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[bar_width] = 0;
  char left[16] = "-:--";
  if (done != 0) {
    const uint32_t rest = done < total ? total - done : 0;
    const unsigned seconds = static_cast<unsigned>(elapsed_ns * rest / done / 1000000000);
    snprintf(left, sizeof left, "%u:%02u", seconds / 60, seconds % 60);
  }
  const int length = snprintf(text, size, "%s [%s] %3u%% %s left", pass, bar, percent, left);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

std::string KeptLine(const char* pass, uint32_t done, uint32_t total, uint64_t elapsed_ns) {
  char text[96];
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  if (done < total) {
    snprintf(text, sizeof text, "%s %lu of %lu bytes in %.1f s", pass,
             static_cast<unsigned long>(done), static_cast<unsigned long>(total), seconds);
  } else {
    snprintf(text, sizeof text, "%s %lu bytes in %.1f s", pass, static_cast<unsigned long>(done),
             seconds);
  }
  return text;
}

PassScreen::PassScreen(ProgressStyle style, int columns, uint64_t (*clock_ns)())
    : style_(style),
      // Nothing is ever drawn in the last column, where a terminal wraps:
      // once a row has wrapped, a carriage return no longer leads back to its
      // start.
      width_(columns > 1 ? static_cast<size_t>(columns) - 1 : 0),
      clock_ns_(clock_ns) {}

void PassScreen::Begin(const char* pass, const char* prefix, uint32_t total) {
  pass_ = pass;
  prefix_ = prefix;
  total_ = total;
  dots_ = 0;
  percent_ = -1;
  drawn_ = strlen(prefix);
  // The live line goes over the prefix, which must not have wrapped.
  live_ = style_ == PROGRESS_LIVE && width_ > 0 && drawn_ <= width_;
  start_ns_ = clock_ns_();
  shown_ = false;
  // Nothing is drawn yet: a warning that the pass prints before its first
  // byte starts on a clean row.
  if (style_ == PROGRESS_PERCENT && drawn_ != 0) putchar('\n');
}

void PassScreen::Dot(uint32_t done) {
  ++dots_;
  if (live_) {
    Draw(done, clock_ns_());
  } else if (style_ == PROGRESS_PERCENT) {
    Percent(done);
  } else {
    putchar('.');
    fflush(stdout);  // the user sees each dot while the port is busy
  }
}

void PassScreen::Between(uint32_t done) {
  if (style_ == PROGRESS_PERCENT) {
    Percent(done);
    return;
  }
  if (!live_) return;
  const uint64_t now = clock_ns_();
  if (!shown_ || now - drawn_ns_ >= redraw_ns) Draw(done, now);
}

void PassScreen::Draw(uint32_t done, uint64_t now_ns) {
  drawn_ns_ = now_ns;
  shown_ = true;
  char text[64];
  size_t length = LiveLine(pass_, done, total_, now_ns - start_ns_, text, sizeof text);
  if (length > width_) length = width_;
  putchar('\r');
  fwrite(text, 1, length, stdout);
  // Blanks over what an earlier, longer text left.
  for (size_t column = length; column < drawn_; ++column) putchar(' ');
  if (length > drawn_) drawn_ = length;
  fflush(stdout);
}

void PassScreen::Percent(uint32_t done) {
  const int percent = static_cast<int>(::Percent(done, total_));
  if (percent == percent_) return;
  percent_ = percent;
  printf("%d%%\n", percent);
  fflush(stdout);
}

void PassScreen::End(uint32_t done) {
  if (live_) {
    const std::string kept = KeptLine(pass_, done, total_, clock_ns_() - start_ns_);
    putchar('\r');
    fputs(kept.c_str(), stdout);
    for (size_t column = kept.size(); column < drawn_; ++column) putchar(' ');
    putchar('\n');
    fputs(prefix_, stdout);
    for (uint32_t i = 0; i < dots_; ++i) putchar('.');
    live_ = false;
  } else if (style_ == PROGRESS_PERCENT) {
    if (done >= total_) Percent(done);
    fputs(prefix_, stdout);
  }
  fflush(stdout);
}

void PassScreen::Bad(int32_t address) {
  if (first_bad_ == -1) first_bad_ = address;
}
