#include "platform/simstatefile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/filereplace.h"

std::string SimStateUnfit(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "can't read it: it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_size > SIM_STATE_MAX_BYTES) {
    return "it is larger than a simulated chip's state can be";
  }
  return "";
}

bool SimLoadStateFile(const std::string& path, SimState* state, bool* missing, std::string* error) {
  *missing = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !(*error = SimStateUnfit(info)).empty()) return false;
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
