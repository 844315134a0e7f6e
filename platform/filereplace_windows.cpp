#include "platform/filereplace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/filecommit.h"

// A short name in the target's folder, so that the move stays within one
// volume and a long target name cannot make the temporary name too long.
static std::string TempPattern(const std::string& target) {
  const size_t separator = target.find_last_of("/\\:");
  return target.substr(0, separator == std::string::npos ? 0 : separator + 1) + ".kestrel-XXXXXX";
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

// The file under the name is the one open on held.
static bool NamesHeld(const char* path, int held) {
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same =
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(held)), &a) &&
      GetFileInformationByHandle(named, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

bool StartReplace(FileReplace* replace, const char* path, int held, char mark) {
  *replace = FileReplace();
  replace->path = path;
  replace->target = path;
  replace->held = held;
  replace->mark = mark;
  if (held >= 0 && !NamesHeld(path, held)) {
    replace->moved = true;
    errno = EACCES;
    return false;
  }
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

bool SyncFileData(FILE* file) { return _commit(_fileno(file)) == 0; }

bool CutFileHere(FILE* file) { return _chsize_s(_fileno(file), _ftelli64(file)) == 0; }

ReplaceResult FinishReplace(FileReplace* replace) {
  if (!CloseReplaceFile(replace)) return REPLACE_WRITE_FAILED;
  if (replace->held >= 0 && !NamesHeld(replace->path.c_str(), replace->held)) {
    RemoveTemp(replace);
    return REPLACE_NAME_MOVED;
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

void AbandonReplace(FileReplace* replace) {
  if (replace->file) fclose(replace->file);
  replace->file = nullptr;
  RemoveTemp(replace);
}

bool TakeOwnerAndMode(int, int) { return true; }

// A name longer than the system's calls take is refused here, rather than
// opened by one call and then not found again by the next.
int OpenSharedFile(const char* path, int flags) {
  if (strlen(path) >= MAX_PATH) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return _open(path, flags & ~O_NONBLOCK, 0666);
}
