#include "platform/filelock.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/signals.h"

// The one byte that is locked lies far beyond the end of any file: a lock
// here keeps every other handle from writing the bytes it covers, so the
// content itself stays free for the holder's own rewrite of the file.
static const DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

static bool TryLock(HANDLE handle, DWORD* error) {
  OVERLAPPED at = {};
  at.OffsetHigh = LOCK_OFFSET_HIGH;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return true;
  }
  *error = GetLastError();
  return false;
}

// The file under the name is the one open on the handle.
static bool StillNamed(HANDLE handle, const char* path) {
  const HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(handle, &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

bool LockFile(int* fd, const char* path, int open_flags, int wait_ms) {
  const int step_ms = 50;
  bool told = false;
  // A name that opens but is never found again (one longer than the lookup
  // takes) would have the loop open it for ever: it gives up after a few.
  int reopened = 0;
  for (int waited = 0;;) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(*fd));
    DWORD error = 0;
    StopIfInterrupted();
    if (TryLock(handle, &error)) {
      if (StillNamed(handle, path)) return true;
      if (++reopened > 100) return false;
      const int fresh = _open(path, open_flags & ~O_NONBLOCK, 0666);
      if (fresh < 0) return false;
      _close(*fd);
      *fd = fresh;
      continue;
    }
    // A file system without locks: the run goes on as it did before locks.
    if (error != ERROR_LOCK_VIOLATION) return true;
    if (waited >= wait_ms) return false;
    if (!told) {
      printf("%s is in use by another run, waiting\n", path);
      fflush(stdout);
      told = true;
    }
    StopIfInterrupted();
    Sleep(step_ms);
    waited += step_ms;
  }
}
