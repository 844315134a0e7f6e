#include "tests/support/recording_port.h"

#include <cstdio>

#include "adapter/adapters.h"
#include "adapter/lptport.h"
#include "adapter/timing.h"
#include "platform/port.h"
#include "base/settings.h"

RecordingPort recording;

static void Log(unsigned port, uint8_t value, bool write) {
  recording.now_ns += recording.ns_per_access;
  if (recording.logging) recording.log.push_back({port, value, write});
}

static uint8_t Read(unsigned port) {
  uint8_t value;
  switch (port - recording.base) {
    case 0:
      value = recording.data_reads >= 0 ? recording.data_reads : recording.data;
      break;
    case 1:
      value = recording.status ? recording.status(recording.data, recording.control)
                               : recording.status_value;
      break;
    default:
      value = recording.direction_bit ? recording.control : recording.control & ~0x20;
      value |= recording.control_stuck_high;
      break;
  }
  Log(port, value, false);
  return value;
}

static void Write(unsigned port, uint8_t value) {
  switch (port - recording.base) {
    case 0:
      recording.data = value;
      ++recording.data_writes;
      break;
    case 2:
      recording.control = value;
      break;
  }
  Log(port, value, true);
}

static void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  for (unsigned i = 0; i < count; ++i) Write(port, buffer[i]);
}

static uint64_t Clock() {
  ++recording.clock_reads;
  return recording.now_ns;
}

static const PortBackend recording_backend = {Read, Write, WriteBuffer, Clock, nullptr};

void UseRecordingPort(unsigned base) {
  recording = RecordingPort();
  recording.base = base;
  PortUse(&recording_backend);
}

std::vector<std::string> LogText() {
  static const char registers[] = "DSC";
  std::vector<std::string> text;
  std::string last;
  int repeats = 0;
  auto flush = [&] {
    if (repeats == 0) return;
    text.push_back(repeats == 1 ? last : last + " x" + std::to_string(repeats));
    repeats = 0;
  };
  for (const PortAccess& a : recording.log) {
    char entry[16];
    const char reg = registers[(a.port - recording.base) % 3];
    if (a.write) {
      snprintf(entry, sizeof entry, "w%c %02X", reg, a.value);
    } else {
      snprintf(entry, sizeof entry, "r%c", reg);
    }
    if (a.write && repeats > 0 && last == entry) {
      ++repeats;
      continue;
    }
    flush();
    last = entry;
    repeats = 1;
  }
  flush();
  return text;
}

std::vector<uint8_t> DataWrites() {
  std::vector<uint8_t> values;
  for (const PortAccess& a : recording.log) {
    if (a.write && a.port == recording.base) values.push_back(a.value);
  }
  return values;
}

void ClearLog() { recording.log.clear(); }

void ResetAdapterLayer() {
  mosi_pin = sck_pin = reset_pin = xtal_pin = UnassignedSignal(LPT_OUTPUT);
  miso_pin = UnassignedSignal(LPT_INPUT);
  set_group = power_group = enable_group = SignalGroup{};
  for (bool& used : lpt_pin_used) used = false;
  lpt_data = 0;
  adapter_name = nullptr;
  byteblaster_ii = false;
  xtal_mask = 0;
  xtal_generated = false;
  SetDefaultSettings();
  port_cycles_per_ms = 1000;
  port_measured_cycles_per_ms = 0;
  UseRecordingPort();
  lpt_io_base = recording.base;
}
