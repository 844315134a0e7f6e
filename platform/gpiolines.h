// Lines of a Linux GPIO chip (/dev/gpiochipN), through the character
// device's v2 line ioctls: one request holds every line that a transport
// uses, its outputs and its inputs, under the consumer name "kestrel".
// Values are bit masks over the request's lines: bit i is offsets[i].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uniquefd.h"

// The device nodes in dir whose names begin with prefix and go on with a
// digit, sorted (gpiochip2 before gpiochip10): the GPIO chips or the spidev
// devices that exist.
std::vector<std::string> ListDeviceNodes(const char* dir, const char* prefix);

// Whether the descriptor is a character device, as GPIO chips and spidev
// devices are.
bool IsDevice(int fd);

// "a, b, c", or "none" for an empty list.
std::string JoinNames(const std::vector<std::string>& names);

// The device path of a chip named on the command line: a path as it stands,
// a bare name (gpiochip0) under /dev.
std::string GpioChipPath(const std::string& chip);

struct GpioLineSet {
  std::vector<unsigned> offsets;  // line offsets on the chip, each once
  uint64_t outputs = 0;           // the lines that are driven
  uint64_t initial = 0;           // their levels when requested
  uint64_t released = 0;          // their levels just before they are handed back
};

class GpioLines {
 public:
  // Opens the chip and requests the lines. Ends the run with exit code 70
  // and a message that names the chip and says what to do: a chip that does
  // not exist (with those that do), no permission, a line beyond the chip's
  // lines or given twice, a line that another consumer holds (named).
  GpioLines(const std::string& chip, const GpioLineSet& lines);
  ~GpioLines() { static_cast<void>(Release()); }
  GpioLines(const GpioLines&) = delete;
  GpioLines& operator=(const GpioLines&) = delete;

  // Drives the outputs of mask to the levels in bits.
  void Set(uint64_t bits, uint64_t mask);
  // The levels of the lines in mask.
  uint64_t Get(uint64_t mask);

  // Drives the outputs to their release levels and hands every line back.
  // Never ends the run: a failure is printed, and the lines are handed back
  // all the same; false then, since they were not left at their release
  // levels. Nothing to do once released.
  [[nodiscard]] bool Release();

  const std::string& Path() const { return path_; }

 private:
  void Request(int chip_fd);
  [[noreturn]] void Busy(int chip_fd);

  std::string path_;
  GpioLineSet lines_;
  UniqueFd request_fd_;  // the lines, held while it is open
};
