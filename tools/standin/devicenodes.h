// What the preload stand-ins of device nodes (the ppdev shim, the GPIO shim)
// share: the open family, ioctl, close and the listing calls, interposed
// here once for all of them. They decide by the device that a path names,
// never by how the path is spelled: /dev//gpiochip0, /dev/./gpiochip0,
// /dev/../dev/gpiochip0, a relative path or a link to it are all the
// stand-in's gpiochip0, and a node of a real device of the stand-in's kind
// is never opened, under whatever name or folder it lies.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// What a stand-in of device nodes tells the calls interposed here: each one
// that links devicenodes.cpp defines node_stand_in.
struct NodeStandIn {
  // Whether the stand-in answers for the node /dev/NAME: it serves it, or
  // the node is missing under the stand-in.
  bool (*answers)(const std::string& name);
  // The kernel's drivers of the devices of the stand-in's kind, as
  // /proc/devices names them, ending in a null: a node of theirs, wherever
  // it lies, is a real device and is missing under the stand-in.
  const char* const* drivers;
  // Opens /dev/NAME, one that the stand-in answers for: a descriptor, or -1
  // with errno set.
  int (*open)(const std::string& name, int flags);
  // Whether fd is a descriptor that open handed out; the stand-in's ioctl of
  // those, and what it does before one is closed.
  bool (*owns)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  void (*closing)(int fd);
  // For a path (resolved) that the stand-in shows otherwise, such as the
  // listing of /dev: sets *instead to what is shown there and returns true.
  bool (*shows)(const std::string& resolved, std::string* instead);
  // What stat shows of /dev/NAME, one that the stand-in answers for: a
  // character device; false, with errno set, for one it does not serve.
  bool (*status)(const std::string& name, struct stat* info);
  // The node of a descriptor that open handed out, for fstat; empty for one
  // that stands for none (a request of lines).
  std::string (*node_of)(int fd);
};

extern const NodeStandIn node_stand_in;

// The stat, fstat, access and scandir families answer for the same nodes
// (stat shows /dev/NAME as the stand-in's character device), so that a
// library that checks a node before it uses it (libgpiod) finds it.

// The path as the kernel resolves it: absolute, through links, ".", ".."
// and doubled slashes, a relative path from the folder open on dir
// (AT_FDCWD: the working folder). A part that does not exist is taken as it
// is written.
std::string ResolvedPath(int dir, const char* path);

// The C library's own open, for the stand-in's own files and descriptors.
int RealOpen(const char* path, int flags, mode_t mode = 0);
