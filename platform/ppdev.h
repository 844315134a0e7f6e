// The Linux ppdev backend: a /dev/parportN node driven through ioctls.
#pragma once

#include <string>

// The ioctl that the backend calls; tests put a fake in its place.
extern int (*ppdev_ioctl)(int fd, unsigned long request, void* arg);

// Opens and claims the node, with base as the address of its data register,
// and makes it the port in use. Fails with exit code 70.
void PpdevOpen(const char* device, unsigned base);

// The ppdev node whose port has the base address: proc_dir/parportN/base-addr
// holds it as its first number (decimal), and the node is dev_prefix + N.
// Empty when no port has it.
std::string FindParportDevice(unsigned base, const char* proc_dir, const char* dev_prefix);
