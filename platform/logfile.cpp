#include "platform/logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/filelock.h"

bool AppendLogLine(const char* path, const std::string& line) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT;
  int fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = LockFile(&fd, path, flags, LOCK_WAIT_MS);
  const std::string text = line + "\n";
  for (size_t at = 0; written && at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      written = false;
    }
  }
  if (written && fsync(fd) != 0) written = false;
  if (close(fd) != 0) written = false;
  return written;
}

bool LogFileWritable(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 && close(fd) == 0;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string UtcTimeNow() {
  const time_t now = time(nullptr);
  struct tm utc;
  char text[32];
  if (!gmtime_r(&now, &utc) || !strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc)) return "";
  return text;
}
