#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int MuteStdout(int saved) {
  fflush(stdout);
  if (saved < 0) saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return -1;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return saved;
}

void UnmuteStdout(int saved, bool keep) {
  if (saved < 0) return;
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  if (!keep) close(saved);
}

int TerminalColumns() {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0) return size.ws_col;
  // A terminal that tells no size (a bare pseudo-terminal): the width the
  // shell was told, if any.
  const char* columns = getenv("COLUMNS");
  if (columns == nullptr) return 0;
  char* end;
  const long value = strtol(columns, &end, 10);
  return *end == 0 && value > 0 && value <= 10000 ? static_cast<int>(value) : 0;
}

static int ReadOneByte() {
  unsigned char c;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0) return -1;
    // Interrupted reads are retried; other errors count as the end of input.
    if (errno != EINTR) return -1;
  }
}

int ReadKey() {
  fflush(stdout);
  fflush(stderr);
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return ReadOneByte();
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const int key = ReadOneByte();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}
