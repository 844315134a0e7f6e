#include "platform/simstatefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/filelock.h"
#include "platform/filereplace.h"

// The file as it stands: empty when it is fit to be read, else what is wrong.
static std::string Unfit(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "can't read it: it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_size > SIM_STATE_MAX_BYTES) return "it is larger than a simulated chip's state can be";
  return "";
}

// Open for the whole run: the lock lasts as long as the descriptor.
static int state_fd = -1;

bool SimLockStateFile(const std::string& path, bool* timed_out, std::string* error) {
  *timed_out = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !(*error = Unfit(info)).empty()) return false;
  // Without O_NONBLOCK a FIFO put in place meanwhile would block the open.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  // A missing folder is met when the state is written back, as before.
  if (fd < 0 && errno == ENOENT) return true;
  if (fd < 0) {
    *error = std::string("can't write it: ") + strerror(errno);
    return false;
  }
  if (fstat(fd, &info) != 0 || !(*error = Unfit(info)).empty()) {
    close(fd);
    if (error->empty()) *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  if (!LockFile(&fd, path.c_str(), O_RDWR | O_CREAT, LOCK_WAIT_MS)) {
    if (fd >= 0) close(fd);
    *timed_out = true;
    *error = "in use by another run";
    return false;
  }
  if (state_fd >= 0) close(state_fd);
  state_fd = fd;
  return true;
}

bool SimLoadStateFile(const std::string& path, SimState* state, bool* missing, std::string* error) {
  *missing = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !(*error = Unfit(info)).empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  // Read with a bound: the file may have grown since it was looked at.
  std::string text(SIM_STATE_MAX_BYTES + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) {
    *error = "can't read it";
    return false;
  }
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > SIM_STATE_MAX_BYTES) {
    *error = "it is larger than a simulated chip's state can be";
    return false;
  }
  return SimParseState(text, state, error);
}

bool SimSaveStateFile(const std::string& path, const SimState& state, std::string* error) {
  FileReplace replace;
  if (!StartReplace(&replace, path.c_str())) {
    *error = std::string("can't create a temporary file: ") + strerror(errno);
    return false;
  }
  fputs(SimFormatState(state).c_str(), replace.file);
  switch (FinishReplace(&replace)) {
    case REPLACE_DONE:
      return true;
    case REPLACE_WRITE_FAILED:
      *error = std::string("can't write it: ") + strerror(errno);
      return false;
    case REPLACE_RENAME_FAILED:
      *error = std::string("can't replace it: ") + strerror(errno);
      return false;
  }
  return false;
}
