// A port backend for unit tests: logs every access and answers reads from a
// small register model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/port.h"
#include "transport/lpt/lpttransport.h"

struct PortAccess {
  unsigned port;
  uint8_t value;  // the value written or read
  bool write;
};

class RecordingPort : public Port {
 public:
  explicit RecordingPort(unsigned base_address = 0x278) : base(base_address) {}

  uint8_t Read(unsigned port) override;
  void Write(unsigned port, uint8_t value) override;
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override;
  uint64_t ClockNs() override;

  // The log as text: "rD", "rS", "rC" for reads and "wD 5F", "wC 0B" for
  // writes; a run of equal writes shows once with its count ("wD 10 x100").
  std::vector<std::string> LogText() const;
  // The values written to the data register, in order.
  std::vector<uint8_t> DataWrites() const;
  void ClearLog() { log.clear(); }

  unsigned base;
  uint8_t data = 0;     // reads back as last written
  int data_reads = -1;  // when 0..255, what the data register reads instead
  uint8_t control = 0;  // reads back as last written, bit 5 only with direction_bit
  bool direction_bit = true;
  uint8_t control_stuck_high = 0;  // control bits that read 1 whatever was written
  // The status register as the cable answers it, from the data and control
  // registers; null: status_value.
  uint8_t (*status)(uint8_t data, uint8_t control) = nullptr;
  uint8_t status_value = 0x7F;  // every input pin high, nothing attached
  // Virtual time: every access (each byte of a buffer write) takes this long.
  uint64_t ns_per_access = 1000;
  uint64_t now_ns = 0;
  int clock_reads = 0;
  bool logging = true;
  std::vector<PortAccess> log;
  uint64_t data_writes = 0;  // counted also without logging

 private:
  void Log(unsigned port, uint8_t value, bool write);
};

// The parallel-port transport on the recording port at its base, opened as a
// run opens it; the rate is not measured, as the recording's clock is
// virtual. map is the pin-map file's wiring, for MAP_FILE.
std::unique_ptr<LptTransport> OpenCable(RecordingPort& port, const LptSettings& settings = {},
                                        const LptWiring* map = nullptr);
