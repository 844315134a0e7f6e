// The messages module of the fuzz targets: Fatal formats its message, as the
// program's does, and throws FuzzFatal so that the fuzzer can go on with the
// next input. A failed assertion is a defect and still aborts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "tools/fuzz/fuzz_messages.h"

static char message[4096];

void Fatal(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw FuzzFatal{code};
}

void Trace(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
}

void AssertionFailed(const char* condition, const char* file, int line) {
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
  abort();
}
