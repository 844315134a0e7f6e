// The account of one run: its steps with their results and times, what it
// worked on and how it ended. A run that reached the chip ends with one
// result line, and --log=FILE keeps the account as one JSON line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One step of the run on the chip: connect, erase, blank check, write,
// verify, read, lock.
struct StepRecord {
  const char* name;
  bool passed;
  uint64_t ns;
};

struct RunRecord {
  uint64_t start_ns = 0;      // on the host's monotonic clock
  bool reached_chip = false;  // the connect began: the run ends with a result line
  std::vector<StepRecord> steps;
  std::string transport;   // "lpt", "sim", "ftdi", "gpio", "spidev"
  std::string adapter;     // the cable, or the USB chip's name or serial
  std::string chip;        // the device detected; empty when none was
  int32_t signature = -1;  // the last signature read; -1 none
  int lock_level = -1;     // after the run; -1 unknown
  bool has_image = false;
  uint32_t image_crc = 0;   // CRC-32 of the bytes of the code and data images
  uint32_t image_size = 0;  // their bytes
  bool has_serial = false;  // a serial number went into the image
  uint32_t serial = 0;
  int erase_count = -1;    // the erase counter written or read; -1 none
  int32_t first_bad = -1;  // the first byte a pass found wrong
  int code = 0;
  std::string message;  // what ended the run, as printed
};

// Times a step from its start; it counts as failed unless Passed() is
// called before it ends (an error unwinding through it, a false result).
class Step {
 public:
  Step(RunRecord& record, const char* name);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  void Passed() { passed_ = true; }

 private:
  RunRecord& record_;
  const char* name_;
  uint64_t start_ns_;
  bool passed_ = false;
};

// "Result: passed: erase, write, verify in 1.2 s", or "Result: failed (exit
// 10): verify at 0x0010 after 1.2 s"; elapsed_ns since the run began.
std::string ResultLine(const RunRecord& record, uint64_t elapsed_ns);

// The CRC-32 (that of zip and PNG files) of bytes, continuing from crc
// (0 for the first bytes).
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

// Text as a JSON string, quotes included: quote, backslash and control
// characters escaped, bytes that are no valid UTF-8 as \u00XX.
std::string JsonString(const std::string& text);

// The log's line of the run, without the newline. utc_time: "YYYY-MM-DDTHH:MM:SSZ".
std::string LogLine(const RunRecord& record, const std::string& utc_time, const std::string& host,
                    const char* station, uint64_t elapsed_ns);
