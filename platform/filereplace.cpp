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

// The system's protected-links rule: in a sticky folder that everyone may
// write, only a link of the caller's or of the folder's owner is followed.
// Root, whom no file refuses, follows another user's link only to what that
// user owns, so that a link can hand root nothing the user could not write.
static bool MayFollow(const std::string& link, const struct stat& link_info,
                      const std::string& next) {
  struct stat folder, named;
  if (stat(Folder(link).c_str(), &folder) != 0) return false;
  const bool open_sticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (open_sticky && link_info.st_uid != geteuid() && link_info.st_uid != folder.st_uid) {
    return false;
  }
  if (geteuid() != 0 || link_info.st_uid == 0) return true;
  return lstat(next.c_str(), &named) == 0 && named.st_uid == link_info.st_uid;
}

// The file that is replaced: symbolic links are followed, so that a link
// stays and the file it names gets the new content. *through_link tells that
// a link was followed. False, with errno set, for a link that may not be
// followed or a chain of links without end.
static bool FollowLinks(std::string path, std::string* target, bool* through_link) {
  *through_link = false;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = path;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    const std::string next = link[0] == '/' ? std::string(link) : Folder(path) + "/" + link;
    if (!MayFollow(path, info, next)) {
      errno = EACCES;
      return false;
    }
    path = next;
    *through_link = true;
  }
  errno = ELOOP;
  return false;
}

static std::string TargetPath(const char* path) {
  std::string target;
  bool through_link;
  return FollowLinks(path, &target, &through_link) ? target : ResolvedName(path);
}

// A short hidden name in the target's folder, so that the rename stays within
// one file system and a long target name cannot make the temporary name too
// long.
static std::string TempPattern(const std::string& target) {
  const size_t slash = target.rfind('/');
  return target.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".kestrel-XXXXXX";
}

// The mode, owner and group of another file, as truncating that one would
// keep them (only root may give a file to another user).
static bool TakeOwnerAndModeOf(int fd, const struct stat& st) {
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  return fchmod(fd, st.st_mode & 07777) == 0;
}

// Those of the file that the new one replaces; for a new file, the mode that
// a file created by fopen would get.
static bool TakeOver(int fd, const std::string& target) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) return TakeOwnerAndModeOf(fd, st);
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

static bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A write in place gathers the text in memory, so that it goes out whole and
// only once the name has been checked again.
static bool StartInPlace(FileReplace* replace) {
  const int fd = replace->held >= 0 ? dup(replace->held)
                                    : open(replace->target.c_str(),
                                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  replace->in_place = fd;
  replace->file = open_memstream(&replace->memory, &replace->memory_size);
  if (replace->file) return true;
  close(fd);
  replace->in_place = -1;
  return false;
}

bool StartReplace(FileReplace* replace, const char* path, int held, char mark) {
  *replace = FileReplace();
  replace->path = path;
  replace->held = held;
  replace->mark = mark;
  bool through_link;
  if (!FollowLinks(path, &replace->target, &through_link)) {
    replace->moved = held >= 0;
    return false;
  }
  // An existing file that the user may not write stays protected, as it
  // would be against opening it for writing.
  // Only a regular file is replaced: a rename over a device or a FIFO would
  // destroy the node. (A rename over a folder fails by itself.)
  struct stat st;
  replace->existed = lstat(replace->target.c_str(), &st) == 0;
  if (replace->existed) {
    replace->device = st.st_dev;
    replace->inode = st.st_ino;
  }
  struct stat held_info;
  if (held >= 0 &&
      (!replace->existed || fstat(held, &held_info) != 0 || !SameNode(st, held_info))) {
    replace->moved = true;
    errno = EACCES;
    return false;
  }
  // Root creates no file through a dangling link: it may lead anywhere.
  if (!replace->existed && through_link && geteuid() == 0) {
    errno = EACCES;
    return false;
  }
  if (replace->existed && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (replace->existed && access(replace->target.c_str(), W_OK) != 0) return false;
  // A held file of several names keeps one content under all of them.
  if (held >= 0 && replace->existed && st.st_nlink > 1) return StartInPlace(replace);
  std::string temp = TempPattern(replace->target);
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (!replace->existed || !FolderRefuses(errno)) return false;
    return StartInPlace(replace);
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

// The name still leads to the file that the replace found at its start, and
// to the held file, if there is one.
static bool StillNamed(const FileReplace& replace) {
  std::string now;
  bool through_link;
  if (!FollowLinks(replace.path, &now, &through_link) || now != replace.target) return false;
  struct stat named, held;
  if (lstat(now.c_str(), &named) != 0) return !replace.existed && replace.held < 0;
  if (!replace.existed || named.st_dev != replace.device || named.st_ino != replace.inode) {
    return false;
  }
  return replace.held < 0 || (fstat(replace.held, &held) == 0 && SameNode(held, named));
}

// All of data at offset, in as few writes as the system takes.
static bool WriteAt(int fd, const char* data, size_t size, size_t offset) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The new text at the start of the file, then the file cut to its length and
// synced: a cut comes only after the whole text, so that the file is never
// left empty. With a mark, the mark stands first until the rest of the text
// and the cut are on the disk, and the text's first byte goes last.
static bool WriteOver(int fd, const char* text, size_t size, char mark) {
  const size_t from = mark != '\0' && size > 0 ? 1 : 0;
  if (from > 0 && !(WriteAt(fd, &mark, 1, 0) && fsync(fd) == 0)) return false;
  if (!WriteAt(fd, text + from, size - from, from)) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fsync(fd) != 0) return false;
  return from == 0 || (WriteAt(fd, text, 1, 0) && fsync(fd) == 0);
}

static void EndInPlace(FileReplace* replace) {
  if (replace->file) fclose(replace->file);
  replace->file = nullptr;
  free(replace->memory);
  replace->memory = nullptr;
  if (replace->in_place >= 0) close(replace->in_place);
  replace->in_place = -1;
}

static ReplaceResult FinishInPlace(FileReplace* replace) {
  ReplaceResult result = REPLACE_DONE;
  if (fflush(replace->file) != 0 || ferror(replace->file)) {
    result = REPLACE_WRITE_FAILED;
  } else if (!StillNamed(*replace)) {
    result = REPLACE_NAME_MOVED;
  } else if (!WriteOver(replace->in_place, replace->memory, replace->memory_size, replace->mark)) {
    result = REPLACE_WRITE_FAILED;
  }
  const int error = errno;
  EndInPlace(replace);
  errno = error;
  return result;
}

// The temporary file's content written over the target in place, for a
// target that cannot be renamed over.
static bool CopyOver(FileReplace* replace) {
  FILE* from = fopen(replace->temp.c_str(), "rb");
  if (!from) return false;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, from)) > 0) text.append(buffer, n);
  const bool read = !ferror(from);
  fclose(from);
  if (!read) return false;
  const int fd = replace->held >= 0 ? dup(replace->held)
                                    : open(replace->target.c_str(),
                                           O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool copied = WriteOver(fd, text.data(), text.size(), replace->mark);
  const int error = errno;
  close(fd);
  errno = error;
  return copied;
}

ReplaceResult FinishReplace(FileReplace* replace) {
  if (replace->in_place >= 0) return FinishInPlace(replace);
  if (!CloseReplaceFile(replace)) return REPLACE_WRITE_FAILED;
  if (!StillNamed(*replace)) {
    RemoveTemp(replace);
    return REPLACE_NAME_MOVED;
  }
  if (rename(replace->temp.c_str(), replace->target.c_str()) != 0) {
    const bool copied = FolderRefuses(errno) && CopyOver(replace);
    RemoveTemp(replace);
    return copied ? REPLACE_DONE : REPLACE_RENAME_FAILED;
  }
  SyncFolder(replace->target);
  return REPLACE_DONE;
}

void AbandonReplace(FileReplace* replace) {
  if (replace->in_place >= 0) {
    EndInPlace(replace);
    return;
  }
  if (replace->file) fclose(replace->file);
  replace->file = nullptr;
  RemoveTemp(replace);
}

bool TakeOwnerAndMode(int fd, int like) {
  struct stat st;
  return fstat(like, &st) == 0 && TakeOwnerAndModeOf(fd, st);
}

int OpenSharedFile(const char* path, int flags) {
  std::string target;
  bool through_link;
  if (!FollowLinks(path, &target, &through_link)) return -1;
  struct stat st;
  if (through_link && geteuid() == 0 && lstat(target.c_str(), &st) != 0) {
    errno = EACCES;
    return -1;
  }
  return open(target.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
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
