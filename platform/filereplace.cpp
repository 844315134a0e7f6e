#include "platform/filereplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// The file that is replaced: a symbolic link is followed, so that the link
// stays and the file it names gets the new content.
static std::string TargetPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return path;
  std::string target = resolved;
  free(resolved);
  return target;
}

// A short hidden name in the target's folder, so that the rename stays within
// one file system and a long target name cannot make the temporary name too
// long.
static std::string TempPattern(const std::string& target) {
  const size_t slash = target.rfind('/');
  return target.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".kestrel-XXXXXX";
}

// The mode of the file that the new one replaces, as truncating it would keep
// it; for a new file, the mode that a file created by fopen would get.
static mode_t FileMode(const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 0777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

static void RemoveTemp(FileReplace* replace) {
  const int error = errno;
  unlink(replace->temp.c_str());
  errno = error;
}

bool StartReplace(FileReplace* replace, const char* path) {
  replace->target = TargetPath(path);
  replace->file = nullptr;
  // An existing file that the user may not write stays protected, as it
  // would be against opening it for writing.
  if (access(replace->target.c_str(), F_OK) == 0 && access(replace->target.c_str(), W_OK) != 0) {
    return false;
  }
  replace->temp = TempPattern(replace->target);
  const int fd = mkstemp(replace->temp.data());
  if (fd < 0) return false;
  if (fchmod(fd, FileMode(replace->target)) == 0) replace->file = fdopen(fd, "w");
  if (!replace->file) {
    const int error = errno;
    close(fd);
    errno = error;
    RemoveTemp(replace);
    return false;
  }
  return true;
}

ReplaceResult FinishReplace(FileReplace* replace) {
  FILE* file = replace->file;
  replace->file = nullptr;
  bool written = fflush(file) == 0 && !ferror(file) && fsync(fileno(file)) == 0;
  int error = written || errno == 0 ? EIO : errno;
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    errno = error;
    RemoveTemp(replace);
    return REPLACE_WRITE_FAILED;
  }
  if (rename(replace->temp.c_str(), replace->target.c_str()) != 0) {
    RemoveTemp(replace);
    return REPLACE_RENAME_FAILED;
  }
  return REPLACE_DONE;
}

void AbandonReplace(FileReplace* replace) {
  if (replace->file) fclose(replace->file);
  replace->file = nullptr;
  RemoveTemp(replace);
}
