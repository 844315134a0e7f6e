// Child processes of the tests: a program or a piece of test code run in a
// process of its own, its standard output and standard error captured, its
// standard input fed, and a time-out that kills it and fails the test.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

struct ChildOptions {
  std::string dir;               // working directory; the test's own when empty
  std::string input;             // standard input (closed after it)
  std::vector<std::string> env;  // extra NAME=VALUE entries of the environment
  // The child is killed after this, and the test fails. The slowest run of the
  // suite takes about a second under the sanitizers.
  int timeout_seconds = 30;
  long file_size_limit = -1;  // bytes a file written by the child may hold; -1: no limit
  // Standard input and output on a pseudo-terminal in raw mode (neither echo
  // nor newline changes) that holds the input; standard error stays a pipe.
  bool terminal = false;
  // The width that the pseudo-terminal tells the child; 0 tells none.
  int columns = 0;
  // The child leads a process group of its own, so that a signal can reach
  // every process that it starts (wine's console process among them).
  bool own_process_group = false;
  // Called with the child's process id and all its standard output so far,
  // each time more of it arrives.
  std::function<void(pid_t, const std::string&)> on_output;
};

struct ChildResult {
  std::string out;         // standard output
  std::string err;         // standard error
  int status = -1;         // exit status, 128 + signal number when killed by a signal
  bool timed_out = false;  // killed after the time-out
};

// Runs a program: argv[0] is looked up in PATH unless it holds a slash.
ChildResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs body in a child process, as a run of the program would end: a run
// error is printed and the child ends with the error's code; a body that
// returns ends it with status 0.
ChildResult RunChild(const std::function<void()>& body, const ChildOptions& options = {});

// Whether the program can be run: found in PATH, or at its path.
bool HaveProgram(const std::string& name);

// The unit tests' names.
using Outcome = ChildResult;
inline Outcome InChild(const std::function<void()>& body, const std::string& input = "") {
  ChildOptions options;
  options.input = input;
  return RunChild(body, options);
}

// Fatal prints on standard output; death tests match standard error. Call at
// the start of a death-test statement.
inline void StdoutToStderr() {
  fflush(stdout);
  dup2(2, 1);
}
