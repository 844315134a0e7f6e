#include "platform/filereplace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

// A short name in the target's folder, so that the move stays within one
// volume and a long target name cannot make the temporary name too long.
static std::string TempPattern(const std::string& target) {
  const size_t separator = target.find_last_of("/\\:");
  return target.substr(0, separator == std::string::npos ? 0 : separator + 1) + ".kestrel-XXXXXX";
}

static void RemoveTemp(FileReplace* replace) {
  const int error = errno;
  _unlink(replace->temp.c_str());
  errno = error;
}

// The error number for the system's reason why a file could not be moved.
static int MoveError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

bool StartReplace(FileReplace* replace, const char* path) {
  replace->target = path;
  replace->file = nullptr;
  // An existing file that the user may not write (read-only) stays
  // protected, as it would be against opening it for writing.
  if (_access(path, 0) == 0 && _access(path, 2) != 0) return false;
  replace->temp = TempPattern(replace->target);
  const int fd = mkstemp(replace->temp.data());
  if (fd < 0) return false;
  // The file is a text file: written with the platform's line ends, as fopen
  // in text mode writes them.
  if (_setmode(fd, _O_TEXT) != -1) replace->file = _fdopen(fd, "w");
  if (!replace->file) {
    const int error = errno;
    _close(fd);
    errno = error;
    RemoveTemp(replace);
    return false;
  }
  return true;
}

ReplaceResult FinishReplace(FileReplace* replace) {
  FILE* file = replace->file;
  replace->file = nullptr;
  bool written = fflush(file) == 0 && !ferror(file) && _commit(_fileno(file)) == 0;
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
  // C's rename does not replace an existing file here; the move does, and
  // returns only once the move has reached the disk.
  if (!MoveFileExA(replace->temp.c_str(), replace->target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errno = MoveError(GetLastError());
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
