#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"

void Fatal(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  RunReleases();
  exit(ExitStatus(code));
}

// A run that failed keeps its code, and its output is flushed by the exit as
// always, after the exit handlers.
int ExitStatus(int code) {
  if (code != EXIT_OK || (fflush(stdout) == 0 && !ferror(stdout))) return code;
  fputs("Can't write standard output\n", stderr);
  return EXIT_FILE;
}

void Trace(int level, const char* format, ...) {
  if (level > debug_level) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void AssertionFailed(const char* condition, const char* file, int line) {
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
  fflush(stderr);
  abort();
}
