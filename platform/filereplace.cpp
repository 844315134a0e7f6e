#include "platform/filereplace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/filecommit.h"

static std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file that a dangling symbolic link names, so that it is created instead
// of the link being replaced; path itself when it is no link.
static std::string LinkTarget(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) break;
    link[n] = '\0';
    path = link[0] == '/' ? std::string(link) : Folder(path) + "/" + link;
  }
  return path;
}

// The file that is replaced: a symbolic link is followed, so that the link
// stays and the file it names gets the new content.
static std::string TargetPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return LinkTarget(path);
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

// The mode, owner and group of the file that the new one replaces, as
// truncating it would keep them (only root may give a file to another user);
// for a new file, the mode that a file created by fopen would get.
static bool TakeOver(int fd, const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    return fchmod(fd, st.st_mode & 07777) == 0;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return fchmod(fd, 0666 & ~mask) == 0;
}

// A folder that refuses a new file, or a rename over a file it holds.
static bool FolderRefuses(int error) { return error == EACCES || error == EPERM; }

static void SyncFolder(const std::string& target) {
  const int fd = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool StartReplace(FileReplace* replace, const char* path) {
  replace->target = TargetPath(path);
  replace->temp.clear();
  replace->file = nullptr;
  // An existing file that the user may not write stays protected, as it
  // would be against opening it for writing.
  // Only a regular file is replaced: a rename over a device or a FIFO would
  // destroy the node. (A rename over a folder fails by itself.)
  struct stat st;
  const bool exists = stat(replace->target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (exists && access(replace->target.c_str(), W_OK) != 0) return false;
  std::string temp = TempPattern(replace->target);
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (!exists || !FolderRefuses(errno)) return false;
    replace->file = fopen(replace->target.c_str(), "w");
    return replace->file != nullptr;
  }
  replace->temp = temp;
  if (TakeOver(fd, replace->target)) replace->file = fdopen(fd, "w");
  if (!replace->file) {
    const int error = errno;
    close(fd);
    errno = error;
    RemoveTemp(replace);
    return false;
  }
  return true;
}

bool SyncFileData(FILE* file) { return fsync(fileno(file)) == 0; }

bool CutFileHere(FILE* file) { return ftruncate(fileno(file), ftell(file)) == 0; }

ReplaceResult FinishReplace(FileReplace* replace) {
  if (!CloseReplaceFile(replace)) return REPLACE_WRITE_FAILED;
  if (replace->temp.empty()) return REPLACE_DONE;
  if (rename(replace->temp.c_str(), replace->target.c_str()) != 0) {
    const bool copied = FolderRefuses(errno) && CopyInPlace(replace);
    RemoveTemp(replace);
    return copied ? REPLACE_DONE : REPLACE_RENAME_FAILED;
  }
  SyncFolder(replace->target);
  return REPLACE_DONE;
}

// The name of a file that a replace writes, with its folder resolved.
static std::string ResolvedName(const std::string& target) {
  char* folder = realpath(Folder(target).c_str(), nullptr);
  if (!folder) return target;
  const size_t slash = target.rfind('/');
  std::string name =
      std::string(folder) + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
  free(folder);
  return name;
}

bool SameFile(const char* a, const char* b) {
  const std::string first = TargetPath(a);
  const std::string second = TargetPath(b);
  struct stat sa, sb;
  const bool a_exists = stat(first.c_str(), &sa) == 0;
  const bool b_exists = stat(second.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return !a_exists && !b_exists && ResolvedName(first) == ResolvedName(second);
}
