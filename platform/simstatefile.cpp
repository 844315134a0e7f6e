#include "platform/simstatefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/filelock.h"
#include "platform/filereplace.h"

std::string SimStateUnfit(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "can't read it: it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_size > SIM_STATE_MAX_BYTES) {
    return "it is larger than a simulated chip's state can be";
  }
  return "";
}

bool SimLockStateFile(const std::string& path, int* fd, bool* timed_out, std::string* error) {
  *timed_out = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !(*error = SimStateUnfit(info)).empty()) return false;
  // Without O_NONBLOCK a FIFO put in place meanwhile would block the open.
  int held = OpenSharedFile(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK);
  if (held < 0) {
    *error = std::string("can't write it: ") + strerror(errno);
    return false;
  }
  if (fstat(held, &info) != 0 || !(*error = SimStateUnfit(info)).empty()) {
    close(held);
    if (error->empty()) *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  if (!LockFile(&held, path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, LOCK_WAIT_MS)) {
    if (held >= 0) close(held);
    *timed_out = true;
    *error = "in use by another run";
    return false;
  }
  *fd = held;
  return true;
}

bool SimLoadStateFile(int fd, SimState* state, std::string* error) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  if (!(*error = SimStateUnfit(info)).empty()) return false;
  // Read with a bound: the file may have grown since it was looked at.
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  char buffer[65536];
  while (text.size() <= SIM_STATE_MAX_BYTES) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      *error = std::string("can't read it: ") + strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > SIM_STATE_MAX_BYTES) {
    *error = "it is larger than a simulated chip's state can be";
    return false;
  }
  return SimParseState(text, state, error);
}

// The state of a run whose file was taken from under it, in a new file beside
// that one; its name, or empty when none could be made. It is the state
// file's (held, as the run locked it): its owner, group and mode, as a
// replace gives them, so that a root run keeps the state for the file's
// owner. Where the system refuses them, the state is kept all the same.
static std::string KeepBeside(const std::string& path, int held, const std::string& text) {
  std::string name = path + ".kept-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return "";
  TakeOwnerAndMode(fd, held);
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 || !written) {
    remove(name.c_str());
    return "";
  }
  return name;
}

bool SimSaveStateFile(const std::string& path, int fd, const SimState& state, std::string* error) {
  const std::string text = SimFormatState(state);
  if (text.size() > SIM_STATE_MAX_BYTES) {
    *error = "its state would be larger than a simulated chip's state can be";
    return false;
  }
  FileReplace replace;
  const bool started = StartReplace(&replace, path.c_str(), fd, SIM_STATE_WRITING_MARK);
  if (!started && !replace.moved) {
    *error = std::string("can't create a temporary file: ") + strerror(errno);
    return false;
  }
  // Written whole, whatever bytes the text holds.
  if (started) fwrite(text.data(), 1, text.size(), replace.file);
  switch (started ? FinishReplace(&replace) : REPLACE_NAME_MOVED) {
    case REPLACE_DONE:
      return true;
    case REPLACE_WRITE_FAILED:
      *error = std::string("can't write it: ") + strerror(errno);
      return false;
    case REPLACE_RENAME_FAILED:
      *error = std::string("can't replace it: ") + strerror(errno);
      return false;
    case REPLACE_NAME_MOVED: {
      const std::string kept = KeepBeside(path, fd, text);
      *error = "it was replaced during the run, so it is left as it is; " +
               (kept.empty() ? std::string("this run's state could not be kept")
                             : "this run's state is in " + kept);
      return false;
    }
  }
  return false;
}
