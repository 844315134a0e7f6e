// Runs the real kestrel binary and captures what a user sees.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

// How a run goes: working directory, standard input, extra environment,
// time-out (which fails the test), a terminal, a watcher of the output.
using RunOptions = ChildOptions;

// Standard output, standard error and the exit status of a run.
using RunResult = ChildResult;

// The program under test: the kestrel binary of this build, or the one that
// KESTREL_E2E_BINARY names, started through the program that
// KESTREL_E2E_RUNNER names when it is set (wine for kestrel.exe).
std::string KestrelBinary();

// The program under test is a Windows build. Its text output and the text
// files it writes end their lines with CR LF; RunKestrel and ReadFile give
// them with LF, so that the tests compare the same texts on both platforms.
bool WindowsTarget();

// Skips a test of what only the Linux program does (signals, the terminal
// pager, file size limits, ppdev, file modes) against a Windows build.
#define SKIP_ON_WINDOWS_TARGET(why) \
  if (WindowsTarget()) GTEST_SKIP() << "Linux only, not run against the Windows build: " why

// A copy of the program under test in folder, for a test that runs it as
// another user: the build folder may lie where that user may not enter (a
// clone in a folder of mode 0700), folder is one it may. Runs the copy
// through the runner, as KestrelCommand does.
std::vector<std::string> KestrelCopyCommand(const std::string& folder,
                                            const std::vector<std::string>& args);

// The command line that runs kestrel with the arguments (without the program
// name).
std::vector<std::string> KestrelCommand(const std::vector<std::string>& args);

// Runs kestrel with the arguments (without the program name).
RunResult RunKestrel(const std::vector<std::string>& args, const RunOptions& options = {});

// The same with another binary of the program under test (a copy of
// kestrel.exe beside a port driver library).
RunResult RunKestrelBinary(const std::string& binary, const std::vector<std::string>& args,
                           const RunOptions& options = {});

// Text with each CR LF made LF.
std::string WithoutCarriageReturns(std::string text);

// The banner that opens every run's output, as a regular expression: the
// build's date and time vary.
extern const char banner_pattern[];

// The output after the banner and the echoed "Command:" line, without the
// result line that ends a run on the chip (ResultLine gives it).
std::string AfterCommand(const std::string& out);

// The result line that ends a run on the chip, without its newline and with
// its time as "T s"; empty when the output does not end with one.
std::string ResultLine(const std::string& out);

// Whether the text ends with tail.
inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a terminal shows for the text: a tab moves the cursor to the next
// multiple of 8 without writing, a carriage return to the start of the line,
// a newline to the start of the next one. Trailing blanks are left out.
// With columns, rows are that wide: a character written in the last column
// leaves the cursor there, and the next one goes to the start of the next
// row (a carriage return or newline before it ends the row instead).
std::vector<std::string> Screen(const std::string& text, size_t columns = 0);

// A fresh folder, removed with its content at the end of the test.
using TempDir = Scratch;

// A text file; written by a Windows build, with its CR LF line ends made LF.
std::string ReadFile(const std::string& path);
// A file as it is, byte for byte.
inline std::string ReadBinaryFile(const std::string& path) { return ReadText(path); }
inline void WriteFile(const std::string& path, const std::string& content) {
  WriteText(path, content);
}
bool FileExists(const std::string& path);
