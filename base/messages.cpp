#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/process.h"

void Fatal(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  throw RunError{code, std::move(text)};
}

void Fail(int code) { throw RunError{code, std::string()}; }

void PrintRunError(const RunError& error) {
  fwrite(error.text.data(), 1, error.text.size(), stdout);
}

// A run that failed keeps its code, and its output is flushed by the exit as
// always, after the exit handlers.
int ExitStatus(int code) {
  if (code != EXIT_OK || (fflush(stdout) == 0 && !ferror(stdout))) return code;
  fputs("Can't write standard output\n", stderr);
  return EXIT_FILE;
}

static int trace_level = 0;

void SetTraceLevel(int level) { trace_level = level; }
int TraceLevel() { return trace_level; }

void Trace(int level, const char* format, ...) {
  if (level > trace_level) return;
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
