#include "platform/directio.h"

#include <cerrno>

#include "platform/clock.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#define KESTREL_PORT_IO 1
#include <sys/io.h>
#endif

#ifdef KESTREL_PORT_IO

namespace {

class DirectIoPort : public Port {
 public:
  explicit DirectIoPort(unsigned base) : base_(base) {}
  uint8_t Read(unsigned port) override { return inb(port); }
  void Write(unsigned port, uint8_t value) override { outb(value, port); }
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    outsb(port, buffer, count);
  }
  uint64_t ClockNs() override { return MonotonicClockNs(); }
  void Close() override { ioperm(base_, 3, 0); }

 private:
  unsigned base_;
};

}  // namespace

std::unique_ptr<Port> DirectIoOpen(unsigned base, int* error) {
  if (ioperm(base, 3, 1) != 0) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<DirectIoPort>(base);
}

#else

std::unique_ptr<Port> DirectIoOpen(unsigned, int* error) {
  *error = ENOSYS;
  return nullptr;
}

#endif
