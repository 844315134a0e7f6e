// The Linux ppdev backend: a /dev/parportN node driven through ioctls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/port.h"

// The ioctl that the backend calls: the system's, or a test's fake.
using PpdevIoctl = int (*)(int fd, unsigned long request, void* arg);
int SystemIoctl(int fd, unsigned long request, void* arg);

// Opens and claims the node, with base as the address of its data register.
// The data direction bit works only where the port has PARPORT_MODE_TRISTATE
// (PPGETMODES); elsewhere it reads back 0. Fails with exit code 70.
std::unique_ptr<Port> PpdevOpen(const char* device, unsigned base,
                                PpdevIoctl ioctl_call = SystemIoctl);

// A parallel port that the kernel lists: proc_dir/parportN/base-addr holds its
// base address as its first number (decimal), and its node is dev_prefix + N.
struct Parport {
  long number;
  unsigned base;
  std::string device;
};

// Every port that proc_dir lists, lowest number first.
std::vector<Parport> ListParports(const char* proc_dir, const char* dev_prefix);

// The ppdev node whose port has the base address, the lowest numbered where
// several have it. Empty when no port has it.
std::string FindParportDevice(unsigned base, const char* proc_dir, const char* dev_prefix);
