// Helpers of unit tests that run code which may end the process: a child
// process whose standard streams are captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/test_files.h"

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, 128 + signal number when killed
};

// Runs body in a child process with input on standard input, as a run of the
// program would: Fatal ends the child with its code. A body that returns ends
// the child with status 0.
inline Outcome InChild(const std::function<void()>& body, const std::string& input = "") {
  Scratch io;
  WriteText(io.file("in"), input);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(io.file("in").c_str(), "r", stdin) ||
        !freopen(io.file("out").c_str(), "w", stdout) ||
        !freopen(io.file("err").c_str(), "w", stderr)) {
      _exit(99);
    }
    body();
    exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {ReadText(io.file("out")), ReadText(io.file("err")), code};
}

// Fatal prints on standard output; death tests match standard error. Call at
// the start of a death-test statement.
inline void StdoutToStderr() {
  fflush(stdout);
  dup2(2, 1);
}
