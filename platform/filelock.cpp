#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/signals.h"

static bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool LockFile(int* fd, const char* path, int open_flags, int wait_ms) {
  const int step_ms = 50;
  bool told = false;
  for (int waited = 0;;) {
    if (flock(*fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held, named;
      if (fstat(*fd, &held) == 0 && stat(path, &named) == 0 && SameFile(held, named)) return true;
      const int fresh = open(path, open_flags | O_CLOEXEC, 0666);
      if (fresh < 0) return false;
      close(*fd);
      *fd = fresh;
      continue;
    }
    // A file system without locks: the run goes on as it did before locks.
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (waited >= wait_ms) return false;
    if (!told) {
      printf("%s is in use by another run, waiting\n", path);
      fflush(stdout);
      told = true;
    }
    StopIfInterrupted();
    usleep(step_ms * 1000);
    waited += step_ms;
  }
}
