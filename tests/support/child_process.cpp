#include "tests/support/child_process.h"

#include "base/messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The standard streams of a child: [0] is the end that reads, [1] the end
// that writes. The child gets in[0], out[1] and err[1]; the parent keeps the
// other ends.
struct Streams {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
};

void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// Pipes; or for a terminal a pseudo-terminal whose slave side is the child's
// standard input and output, with the input already queued on it.
Streams Open(const ChildOptions& options) {
  Streams s;
  if (pipe(s.err) != 0) Fail("pipe");
  if (!options.terminal) {
    if (pipe(s.in) != 0 || pipe(s.out) != 0) Fail("pipe");
    return s;
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Fail("pseudo-terminal");
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) Fail("pseudo-terminal");
  termios mode;
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  if (options.columns > 0) {
    winsize size = {.ws_row = 24,
                    .ws_col = static_cast<unsigned short>(options.columns),
                    .ws_xpixel = 0,
                    .ws_ypixel = 0};
    if (ioctl(slave, TIOCSWINSZ, &size) != 0) Fail("terminal size");
  }
  const std::string& input = options.input;
  if (write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    Fail("terminal input");
  }
  s.in[0] = slave;
  s.out[1] = dup(slave);
  s.out[0] = master;
  return s;
}

// In the child: the streams in place, the signals as a fresh process has
// them, the file size limit, the folder and the environment set.
void SetUpChild(Streams& s, const ChildOptions& options) {
  dup2(s.in[0], STDIN_FILENO);
  dup2(s.out[1], STDOUT_FILENO);
  dup2(s.err[1], STDERR_FILENO);
  for (int* fd : {&s.in[0], &s.in[1], &s.out[0], &s.out[1], &s.err[0], &s.err[1]}) {
    if (*fd > STDERR_FILENO) Close(*fd);
  }
  signal(SIGPIPE, SIG_DFL);
  if (options.own_process_group) setpgid(0, 0);
  if (options.file_size_limit >= 0) {
    // Writes beyond the limit fail as on a full disk, instead of ending the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) {
    fprintf(stderr, "cannot enter %s: %s\n", options.dir.c_str(), strerror(errno));
    _exit(126);
  }
  for (const std::string& entry : options.env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      unsetenv(entry.c_str());
    } else {
      setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
  }
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Sends the input once the child takes it.
void Feed(int& fd, const std::string& input, size_t* written) {
  const ssize_t n = write(fd, input.data() + *written, input.size() - *written);
  if (n > 0) *written += static_cast<size_t>(n);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || *written == input.size()) Close(fd);
}

// Reads what is left in a stream of a child that has ended, and closes it.
void Drain(int& fd, std::string* sink) {
  if (fd < 0) return;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) sink->append(buffer, static_cast<size_t>(n));
  }
  Close(fd);
}

// In the parent: feeds the input, collects the output until both streams
// close or the child ends, and waits for the end of the child; kills it and
// fails the test after the time-out.
ChildResult Collect(pid_t pid, Streams& s, const ChildOptions& options, const std::string& what) {
  Close(s.in[0]);
  Close(s.out[1]);
  Close(s.err[1]);
  signal(SIGPIPE, SIG_IGN);  // a child that leaves its input unread
  size_t written = 0;
  if (s.in[1] >= 0 && options.input.empty()) Close(s.in[1]);
  if (s.in[1] >= 0) fcntl(s.in[1], F_SETFL, O_NONBLOCK);

  ChildResult result;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
  int* sources[2] = {&s.out[0], &s.err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  int status = 0;
  bool ended = false;
  while (s.out[0] >= 0 || s.err[0] >= 0) {
    const int ms = MillisecondsLeft(deadline);
    if (ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3] = {{s.out[0], POLLIN, 0}, {s.err[0], POLLIN, 0}, {s.in[1], POLLOUT, 0}};
    // A short wait, so that the end of the child is seen below.
    if (poll(fds, 3, std::min(ms, 100)) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (fds[2].revents) Feed(s.in[1], options.input, &written);
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buffer[65536];
      const ssize_t n = read(*sources[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 0 && options.on_output) options.on_output(pid, result.out);
      } else if (n == 0 || errno != EINTR) {
        Close(*sources[i]);  // the end of the stream; EIO on a terminal
      }
    }
    // A child that has ended is done even while a process that it started
    // holds its streams open (wine's services keep those of the program that
    // started them): what it wrote is read, and the streams are closed.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      for (int i = 0; i < 2; ++i) Drain(*sources[i], sinks[i]);
    }
  }
  for (int* fd : {&s.in[1], &s.out[0], &s.err[0]}) Close(*fd);

  // The child may close its streams and still run.
  while (!ended && !result.timed_out) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (MillisecondsLeft(deadline) == 0) {
      result.timed_out = true;
    } else {
      usleep(1000);
    }
  }
  if (result.timed_out) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << what << " did not end within " << options.timeout_seconds
                  << " s and was killed\nits output so far:\n"
                  << result.out << result.err;
    result.err += "\n[killed after the time-out]\n";
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace

ChildResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  Streams s = Open(options);
  // The strings are final here, so the pointers into them stay valid.
  std::vector<char*> pointers;
  std::string what = "the run of";
  for (const std::string& arg : argv) {
    pointers.push_back(const_cast<char*>(arg.c_str()));
    what += " " + arg;
  }
  pointers.push_back(nullptr);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    SetUpChild(s, options);
    execvp(pointers[0], pointers.data());
    fprintf(stderr, "cannot run %s: %s\n", pointers[0], strerror(errno));
    _exit(127);
  }
  return Collect(pid, s, options, what);
}

bool HaveProgram(const std::string& name) {
  return RunProgram({"/bin/sh", "-c", "command -v \"$1\"", "sh", name}).status == 0;
}

ChildResult RunChild(const std::function<void()>& body, const ChildOptions& options) {
  Streams s = Open(options);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    SetUpChild(s, options);
    int code = EXIT_OK;
    try {
      body();
    } catch (const RunError& error) {
      PrintRunError(error);
      code = error.code;
    }
    exit(ExitStatus(code));
  }
  return Collect(pid, s, options, "the child process");
}
