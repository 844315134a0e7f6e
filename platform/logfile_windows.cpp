#include "platform/logfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <ctime>

#include "platform/filelock.h"

bool AppendLogLine(const char* path, const std::string& line) {
  const int flags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY;
  int fd = _open(path, flags, 0666);
  if (fd < 0) return false;
  bool written = LockFile(&fd, path, flags, LOCK_WAIT_MS);
  // The log's lines end as the other text files of the program do here.
  const std::string text = line + "\r\n";
  for (size_t at = 0; written && at < text.size();) {
    const int n = _write(fd, text.data() + at, static_cast<unsigned>(text.size() - at));
    if (n <= 0) {
      written = false;
    } else {
      at += static_cast<size_t>(n);
    }
  }
  if (written && _commit(fd) != 0) written = false;
  if (_close(fd) != 0) written = false;
  return written;
}

bool LogFileWritable(const char* path) {
  const int fd = _open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0666);
  return fd >= 0 && _close(fd) == 0;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

std::string UtcTimeNow() {
  const time_t now = time(nullptr);
  struct tm utc;
  char text[32];
  if (gmtime_s(&utc, &now) != 0 || !strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc)) {
    return "";
  }
  return text;
}
