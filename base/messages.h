// Messages and exit codes: the program's only error and debug channel.
#pragma once

#include <cstddef>
#include <string>

// Exit codes that tell a script what kind of failure ended the run.
enum ExitCode {
  EXIT_OK = 0,
  EXIT_CHIP = 10,      // a chip operation failed or was refused
  EXIT_DEVICE = 30,    // not the requested chip, or not recognised
  EXIT_FILE = 50,      // file and image errors
  EXIT_MEMORY = 60,    // out of memory
  EXIT_SETTINGS = 70,  // command line, settings, adapter, pin-map file
  EXIT_TIMING = -1,    // internal timing error (status 255)
};

// What ends a run early: the exit code and the message to print. Fatal raises
// it; it unwinds to the run driver, which prints the text, runs the releases
// (base/releases.h) and returns ExitStatus(code) from main. No layer ends
// the process itself.
struct RunError {
  int code;
  std::string text;
};

// Raises a RunError with the code and the formatted message.
[[noreturn]] void Fatal(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Ends the run with the code, when the failing operation has reported already.
[[noreturn]] void Fail(int code);

// Prints what ended a run: the error's text on standard output, as it stands.
void PrintRunError(const RunError& error);

// The status a run ends with: code, or EXIT_FILE when code is 0 but the
// standard output could not be written (a full disk, a closed pipe), so that
// a script never takes lost output for success. Flushes standard output when
// code is 0.
int ExitStatus(int code);

// Prints the message when level is at most the trace level (base/process.h).
void Trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a failed allocation ends the run with.
RunError OutOfMemoryError();

// Text from a file, made safe to quote in a message: printable ASCII stays as
// it is, every other byte shows as \xHH, so that a file cannot send control
// sequences to the terminal; text longer than limit characters is cut there
// and ends with "...".
std::string SafeText(const std::string& text, size_t limit = 80);

// hint: a further line or more that says what does not fit where; may be empty.
[[noreturn]] void CantFit(const char* file, const char* memory_title, const std::string& hint = "");
[[noreturn]] void FileNameRequired(char letter);
[[noreturn]] void ValueRequired(const char* text);

// A broken internal precondition: reports the condition, the source module and
// the line on standard error and ends the process abnormally.
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

#define KASSERT(condition) ((condition) ? (void)0 : AssertionFailed(#condition, __FILE__, __LINE__))
