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

// The command line that runs kestrel with the arguments (without the program
// name).
std::vector<std::string> KestrelCommand(const std::vector<std::string>& args);

// Runs kestrel with the arguments (without the program name).
RunResult RunKestrel(const std::vector<std::string>& args, const RunOptions& options = {});

// The banner that opens every run's output, as a regular expression: the
// build's date and time vary.
extern const char banner_pattern[];

// The output after the banner and the echoed "Command:" line.
std::string AfterCommand(const std::string& out);

// A fresh folder, removed with its content at the end of the test.
using TempDir = Scratch;

inline std::string ReadFile(const std::string& path) { return ReadText(path); }
inline void WriteFile(const std::string& path, const std::string& content) {
  WriteText(path, content);
}
bool FileExists(const std::string& path);
std::vector<std::string> FilesIn(const std::string& dir);  // the names, sorted
