#include "platform/simstatefile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/filereplace.h"

bool SimLoadStateFile(const std::string& path, SimState* state, bool* missing, std::string* error) {
  *missing = false;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "can't read it: it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    *error = std::string("can't read it: ") + strerror(errno);
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    *error = "can't read it";
    return false;
  }
  return SimParseState(text.str(), state, error);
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
