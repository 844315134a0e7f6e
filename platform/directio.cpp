#include "platform/directio.h"

#include <cerrno>

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#define KESTREL_PORT_IO 1
#include <sys/io.h>
#endif

#ifdef KESTREL_PORT_IO

static unsigned direct_base = 0;

static uint8_t DirectRead(unsigned port) { return inb(port); }
static void DirectWrite(unsigned port, uint8_t value) { outb(value, port); }
static void DirectWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  outsb(port, buffer, count);
}
static void DirectClose() { ioperm(direct_base, 3, 0); }

static const PortBackend direct_backend = {DirectRead, DirectWrite, DirectWriteBuffer,
                                           MonotonicClockNs, DirectClose};

const PortBackend* DirectIoOpen(unsigned base, int* error) {
  if (ioperm(base, 3, 1) != 0) {
    *error = errno;
    return nullptr;
  }
  direct_base = base;
  return &direct_backend;
}

#else

const PortBackend* DirectIoOpen(unsigned, int* error) {
  *error = ENOSYS;
  return nullptr;
}

#endif
