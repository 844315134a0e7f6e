// Locks on shared files: a file held by another run is waited for up to the
// bound, and a file that the other run replaced is locked under its name.
#include "platform/filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/child_process.h"

namespace {

ino_t Inode(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(FileLock, AHeldFileIsWaitedForUpToTheBound) {
  Scratch folder;
  const std::string path = folder.file("sn.txt");
  WriteText(path, "41\n");
  const Outcome outcome = InChild([&] {
    // Another run: a lock on a second open of the file.
    const int other = open(path.c_str(), O_RDWR);
    if (flock(other, LOCK_EX) != 0) _exit(97);
    int fd = open(path.c_str(), O_RDWR);
    printf("%d\n", LockFile(&fd, path.c_str(), O_RDWR, 200));
  });
  EXPECT_EQ(outcome.out, path + " is in use by another run, waiting\n0\n");
}

TEST(FileLock, AFileReplacedByTheRunBeforeIsLockedUnderItsName) {
  Scratch folder;
  const std::string path = folder.file("chip.state");
  WriteText(path, "old\n");
  const int other = open(path.c_str(), O_RDWR);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  int fd = open(path.c_str(), O_RDWR);
  // The other run writes a new file under the name and lets go of the old.
  WriteText(folder.file("new"), "new\n");
  ASSERT_EQ(rename(folder.file("new").c_str(), path.c_str()), 0);
  close(other);
  EXPECT_TRUE(LockFile(&fd, path.c_str(), O_RDWR, 200));
  EXPECT_EQ(Inode(fd), Inode(path));
  close(fd);
}

}  // namespace
