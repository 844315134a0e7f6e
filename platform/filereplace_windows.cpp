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

// Writes the content of the temporary file over the target, when the target
// is open (this run, or another that waits for it, holds it): the target is
// cut to the new length and committed.
static bool CopyInPlace(FileReplace* replace) {
  FILE* from = fopen(replace->temp.c_str(), "rb");
  FILE* to = from ? fopen(replace->target.c_str(), "r+b") : nullptr;
  bool copied = to != nullptr;
  char buffer[65536];
  size_t n;
  while (copied && (n = fread(buffer, 1, sizeof buffer, from)) > 0) {
    copied = fwrite(buffer, 1, n, to) == n;
  }
  copied = copied && !ferror(from) && fflush(to) == 0 &&
           _chsize_s(_fileno(to), _ftelli64(to)) == 0 && _commit(_fileno(to)) == 0;
  const int error = errno;
  if (to && fclose(to) != 0) copied = false;
  if (from) fclose(from);
  errno = copied ? 0 : error;
  return copied;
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
    const DWORD refusal = GetLastError();
    errno = MoveError(refusal);
    // A file that is open is not replaced here: the state and serial-number
    // files are held, and locked, for the whole run.
    const bool open = refusal == ERROR_SHARING_VIOLATION || refusal == ERROR_ACCESS_DENIED;
    const bool copied = open && CopyInPlace(replace);
    RemoveTemp(replace);
    return copied ? REPLACE_DONE : REPLACE_RENAME_FAILED;
  }
  return REPLACE_DONE;
}

void AbandonReplace(FileReplace* replace) {
  if (replace->file) fclose(replace->file);
  replace->file = nullptr;
  RemoveTemp(replace);
}

// The same file on the disk, or for files that do not exist yet the same full
// name (Windows names are not case sensitive).
bool SameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  int found = 0;
  for (const char* path : {a, b}) {
    const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    if (GetFileInformationByHandle(file, &info[found])) ++found;
    CloseHandle(file);
  }
  if (found == 2) {
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
  }
  if (found == 1) return false;
  char full_a[MAX_PATH], full_b[MAX_PATH];
  return _fullpath(full_a, a, MAX_PATH) && _fullpath(full_b, b, MAX_PATH) &&
         _stricmp(full_a, full_b) == 0;
}
