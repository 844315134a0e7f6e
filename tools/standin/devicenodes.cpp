#include "tools/standin/devicenodes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using OpenCheckedFunction = int (*)(const char*, int);
using OpenAtCheckedFunction = int (*)(int, const char*, int);
using FopenFunction = FILE* (*)(const char*, const char*);

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// The system's own stat and fstat: the stand-in's answer for the paths it
// decides about.
int RealStat(const char* path, struct stat* info) {
  static const auto real = Next<int (*)(const char*, struct stat*)>("stat");
  return real(path, info);
}

int RealFstat(int fd, struct stat* info) {
  static const auto real = Next<int (*)(int, struct stat*)>("fstat");
  return real(fd, info);
}

bool ReadLink(const std::string& path, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return false;
  target->assign(buffer, size_t(n));
  return true;
}

// The folder that a relative path starts from; empty when it cannot be known.
std::string StartFolder(int dir) {
  if (dir == AT_FDCWD) {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
  }
  std::string folder;
  return ReadLink("/proc/self/fd/" + std::to_string(dir), &folder) ? folder : "";
}

// NAME where the path is /dev/NAME; empty otherwise.
std::string DevName(const std::string& resolved) {
  if (resolved.rfind("/dev/", 0) != 0 || resolved.find('/', 5) != std::string::npos) return "";
  return resolved.substr(5);
}

// The majors of the character devices that the kernel's drivers of the
// stand-in's kind have.
std::vector<unsigned>* ReadDriverMajors() {
  auto* found = new std::vector<unsigned>;
  FILE* devices = Next<FopenFunction>("fopen")("/proc/devices", "re");
  if (!devices) return found;
  char line[128];
  bool character = false;
  while (fgets(line, sizeof line, devices)) {
    if (strncmp(line, "Character devices:", 18) == 0) character = true;
    if (strncmp(line, "Block devices:", 14) == 0) character = false;
    unsigned number;
    char name[64];
    if (!character || sscanf(line, "%u %63s", &number, name) != 2) continue;
    for (const char* const* driver = node_stand_in.drivers; *driver; ++driver) {
      if (strcmp(name, *driver) == 0) found->push_back(number);
    }
  }
  fclose(devices);
  return found;
}

// Read once, and never destroyed: the files that a stand-in writes at exit
// are opened through here too.
const std::vector<unsigned>& DriverMajors() {
  static const std::vector<unsigned>& majors = *ReadDriverMajors();
  return majors;
}

bool RealDevice(const struct stat& info) {
  if (!S_ISCHR(info.st_mode)) return false;
  for (const unsigned number : DriverMajors()) {
    if (number == major(info.st_rdev)) return true;
  }
  return false;
}

bool RealDeviceOpen(int fd) {
  struct stat info;
  return RealFstat(fd, &info) == 0 && RealDevice(info);
}

// The name in /dev of a node that the stand-in answers for and that is the
// device rdev; empty when there is none.
std::string AnsweredNodeOf(dev_t rdev) {
  std::string found;
  DIR* dev = Next<DIR* (*)(const char*)>("opendir")("/dev");
  if (!dev) return found;
  while (const dirent* entry = readdir(dev)) {
    struct stat info;
    if (!node_stand_in.answers(entry->d_name)) continue;
    if (RealStat((std::string("/dev/") + entry->d_name).c_str(), &info) == 0 &&
        S_ISCHR(info.st_mode) && info.st_rdev == rdev) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dev);
  return found;
}

enum Verdict { PASS, SERVE, MISSING };

struct Decision {
  Verdict verdict;
  std::string name;  // SERVE: the node in /dev
  std::string resolved;
};

// What becomes of a path that is opened: a node in /dev that the stand-in
// answers for is its own, and so is another node of the same device; a node
// of a real device of its kind is missing; everything else goes to the
// system.
Decision Decide(int dir, const char* path) {
  if (!path) return {PASS, "", ""};
  const std::string resolved = ResolvedPath(dir, path);
  const std::string name = DevName(resolved);
  if (!name.empty() && node_stand_in.answers(name)) return {SERVE, name, resolved};
  struct stat info;
  if (RealStat(resolved.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    if (name.empty()) {
      const std::string node = AnsweredNodeOf(info.st_rdev);
      if (!node.empty()) return {SERVE, node, resolved};
    }
    if (RealDevice(info)) return {MISSING, "", resolved};
  }
  return {PASS, "", resolved};
}

int Fail(int error) {
  errno = error;
  return -1;
}

// A descriptor that the system opened: one that turns out to be a real
// device of the stand-in's kind (the path changed after it was looked at)
// is closed again.
int Checked(int fd) {
  if (fd < 0 || !RealDeviceOpen(fd)) return fd;
  Next<int (*)(int)>("close")(fd);
  return Fail(ENOENT);
}

// The path to hand to the system: what the stand-in shows there, or the
// path itself.
const char* Shown(const std::string& resolved, const char* path, std::string* instead) {
  return node_stand_in.shows(resolved, instead) ? instead->c_str() : path;
}

// One open of the family; real calls the system's own with the path.
template <typename Real>
int Open(int dir, const char* path, int flags, Real real) {
  const Decision decision = Decide(dir, path);
  if (decision.verdict == SERVE) return node_stand_in.open(decision.name, flags);
  if (decision.verdict == MISSING) return Fail(ENOENT);
  std::string instead;
  return Checked(real(Shown(decision.resolved, path, &instead)));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The open flags of a mode of fopen.
int FlagsOf(const char* mode) {
  int flags = strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (strchr(mode, 'e')) flags |= O_CLOEXEC;
  return flags;
}

FILE* OpenStream(const char* path, const char* mode, FopenFunction real) {
  const Decision decision = Decide(AT_FDCWD, path);
  if (decision.verdict == MISSING) {
    errno = ENOENT;
    return nullptr;
  }
  if (decision.verdict == SERVE) {
    const int fd = node_stand_in.open(decision.name, FlagsOf(mode));
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (!stream) close(fd);
    return stream;
  }
  std::string instead;
  FILE* stream = real(Shown(decision.resolved, path, &instead), mode);
  if (stream && RealDeviceOpen(fileno(stream))) {
    fclose(stream);
    errno = ENOENT;
    return nullptr;
  }
  return stream;
}

// stat of a path: the stand-in's status of a node it serves; a node of a
// real device of its kind is missing; else the system's, of what the
// stand-in shows there. nofollow: a link at the end is the link itself.
template <typename Stat, typename Real>
int StatusOf(int dir, const char* path, bool nofollow, Stat* info, Real real) {
  Stat link;
  if (nofollow && real(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    *info = link;
    return 0;
  }
  const Decision decision = Decide(dir, path);
  if (decision.verdict == MISSING) return Fail(ENOENT);
  if (decision.verdict == SERVE) {
    struct stat status;
    if (!node_stand_in.status(decision.name, &status)) return -1;
    memset(info, 0, sizeof *info);
    info->st_dev = status.st_dev;
    info->st_ino = status.st_ino;
    info->st_mode = status.st_mode;
    info->st_nlink = status.st_nlink;
    info->st_rdev = status.st_rdev;
    info->st_blksize = status.st_blksize;
    return 0;
  }
  std::string instead;
  return real(Shown(decision.resolved, path, &instead), info);
}

// fstat of a descriptor that the stand-in handed out for a node.
template <typename Stat>
bool NodeStatus(int fd, Stat* info) {
  if (fd < 0 || !node_stand_in.owns(fd)) return false;
  const std::string node = node_stand_in.node_of(fd);
  struct stat status;
  if (node.empty() || !node_stand_in.status(node, &status)) return false;
  memset(info, 0, sizeof *info);
  info->st_dev = status.st_dev;
  info->st_ino = status.st_ino;
  info->st_mode = status.st_mode;
  info->st_nlink = status.st_nlink;
  info->st_rdev = status.st_rdev;
  info->st_blksize = status.st_blksize;
  return true;
}

}  // namespace

std::string ResolvedPath(int dir, const char* path) {
  std::deque<std::string> todo;
  if (path[0] != '/') {
    for (const std::string& part : Parts(StartFolder(dir))) todo.push_back(part);
  }
  for (const std::string& part : Parts(path)) todo.push_back(part);
  std::vector<std::string> done;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    std::string target;
    // As the kernel, at most 40 links on the way.
    if (links == 40 || !ReadLink(Joined(done), &target)) continue;
    ++links;
    done.pop_back();
    if (target[0] == '/') done.clear();
    const std::vector<std::string> parts = Parts(target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return Joined(done);
}

int RealOpen(const char* path, int flags, mode_t mode) {
  static const auto real = Next<OpenFunction>("open");
  return real(path, flags, mode);
}

extern "C" {

// Each wrapper keeps its own pointer to the function it stands for: one
// shared pointer would send every name to whichever was called first.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<OpenFunction>("open");
  return Open(AT_FDCWD, path, flags, [&](const char* p) { return real(p, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<OpenFunction>("open64");
  return Open(AT_FDCWD, path, flags, [&](const char* p) { return real(p, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<OpenAtFunction>("openat");
  return Open(dir, path, flags, [&](const char* p) { return real(dir, p, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto real = Next<OpenAtFunction>("openat64");
  return Open(dir, path, flags, [&](const char* p) { return real(dir, p, flags, mode); });
}

int __open_2(const char* path, int flags) {
  static const auto real = Next<OpenCheckedFunction>("__open_2");
  return Open(AT_FDCWD, path, flags, [&](const char* p) { return real(p, flags); });
}

int __open64_2(const char* path, int flags) {
  static const auto real = Next<OpenCheckedFunction>("__open64_2");
  return Open(AT_FDCWD, path, flags, [&](const char* p) { return real(p, flags); });
}

int __openat_2(int dir, const char* path, int flags) {
  static const auto real = Next<OpenAtCheckedFunction>("__openat_2");
  return Open(dir, path, flags, [&](const char* p) { return real(dir, p, flags); });
}

int __openat64_2(int dir, const char* path, int flags) {
  static const auto real = Next<OpenAtCheckedFunction>("__openat64_2");
  return Open(dir, path, flags, [&](const char* p) { return real(dir, p, flags); });
}

int creat(const char* path, mode_t mode) {
  static const auto real = Next<int (*)(const char*, mode_t)>("creat");
  return Open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC,
              [&](const char* p) { return real(p, mode); });
}

int creat64(const char* path, mode_t mode) {
  static const auto real = Next<int (*)(const char*, mode_t)>("creat64");
  return Open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC,
              [&](const char* p) { return real(p, mode); });
}

FILE* fopen(const char* path, const char* mode) {
  static const auto real = Next<FopenFunction>("fopen");
  return OpenStream(path, mode, real);
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto real = Next<FopenFunction>("fopen64");
  return OpenStream(path, mode, real);
}

int stat(const char* path, struct stat* info) {
  static const auto real = Next<int (*)(const char*, struct stat*)>("stat");
  return StatusOf(AT_FDCWD, path, false, info, real);
}

int stat64(const char* path, struct stat64* info) {
  static const auto real = Next<int (*)(const char*, struct stat64*)>("stat64");
  return StatusOf(AT_FDCWD, path, false, info, real);
}

int lstat(const char* path, struct stat* info) {
  static const auto real = Next<int (*)(const char*, struct stat*)>("lstat");
  return StatusOf(AT_FDCWD, path, true, info, real);
}

int lstat64(const char* path, struct stat64* info) {
  static const auto real = Next<int (*)(const char*, struct stat64*)>("lstat64");
  return StatusOf(AT_FDCWD, path, true, info, real);
}

int fstatat(int dir, const char* path, struct stat* info, int flags) {
  static const auto real = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  if (path[0] == 0 && (flags & AT_EMPTY_PATH)) {
    return NodeStatus(dir, info) ? 0 : real(dir, path, info, flags);
  }
  return StatusOf(dir, path, flags & AT_SYMLINK_NOFOLLOW, info,
                  [&](const char* p, struct stat* i) { return real(dir, p, i, flags); });
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  static const auto real = Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  if (path[0] == 0 && (flags & AT_EMPTY_PATH)) {
    return NodeStatus(dir, info) ? 0 : real(dir, path, info, flags);
  }
  return StatusOf(dir, path, flags & AT_SYMLINK_NOFOLLOW, info,
                  [&](const char* p, struct stat64* i) { return real(dir, p, i, flags); });
}

int fstat(int fd, struct stat* info) {
  static const auto real = Next<int (*)(int, struct stat*)>("fstat");
  return NodeStatus(fd, info) ? 0 : real(fd, info);
}

int fstat64(int fd, struct stat64* info) {
  static const auto real = Next<int (*)(int, struct stat64*)>("fstat64");
  return NodeStatus(fd, info) ? 0 : real(fd, info);
}

int access(const char* path, int mode) {
  static const auto real = Next<int (*)(const char*, int)>("access");
  const Decision decision = Decide(AT_FDCWD, path);
  if (decision.verdict == MISSING) return Fail(ENOENT);
  if (decision.verdict == SERVE) {
    struct stat status;
    return node_stand_in.status(decision.name, &status) ? 0 : -1;
  }
  std::string instead;
  return real(Shown(decision.resolved, path, &instead), mode);
}

int scandir(const char* path, struct dirent*** names, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**)) {
  static const auto real = Next<decltype(&scandir)>("scandir");
  std::string instead;
  return real(Shown(ResolvedPath(AT_FDCWD, path), path, &instead), names, filter, compare);
}

int scandir64(const char* path, struct dirent64*** names, int (*filter)(const struct dirent64*),
              int (*compare)(const struct dirent64**, const struct dirent64**)) {
  static const auto real = Next<decltype(&scandir64)>("scandir64");
  std::string instead;
  return real(Shown(ResolvedPath(AT_FDCWD, path), path, &instead), names, filter, compare);
}

DIR* opendir(const char* path) {
  static const auto real = Next<DIR* (*)(const char*)>("opendir");
  std::string instead;
  return real(Shown(ResolvedPath(AT_FDCWD, path), path, &instead));
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd >= 0 && node_stand_in.owns(fd)) return node_stand_in.ioctl(fd, request, arg);
  static const auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
  return real(fd, request, arg);
}

int close(int fd) {
  if (fd >= 0 && node_stand_in.owns(fd)) node_stand_in.closing(fd);
  static const auto real = Next<int (*)(int)>("close");
  return real(fd);
}

}  // extern "C"
