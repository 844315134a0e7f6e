#include "tests/support/recording_port.h"

#include <cstdio>

void RecordingPort::Log(unsigned port, uint8_t value, bool write) {
  now_ns += ns_per_access;
  if (logging) log.push_back({port, value, write});
}

uint8_t RecordingPort::Read(unsigned port) {
  uint8_t value;
  switch (port - base) {
    case 0:
      value = data_reads >= 0 ? data_reads : data;
      break;
    case 1:
      value = status ? status(data, control) : status_value;
      break;
    default:
      value = direction_bit ? control : control & ~0x20;
      value |= control_stuck_high;
      break;
  }
  Log(port, value, false);
  return value;
}

void RecordingPort::Write(unsigned port, uint8_t value) {
  switch (port - base) {
    case 0:
      data = value;
      ++data_writes;
      break;
    case 2:
      control = value;
      break;
  }
  Log(port, value, true);
}

void RecordingPort::WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  for (unsigned i = 0; i < count; ++i) Write(port, buffer[i]);
}

uint64_t RecordingPort::ClockNs() {
  ++clock_reads;
  return now_ns;
}

std::vector<std::string> RecordingPort::LogText() const {
  static const char registers[] = "DSC";
  std::vector<std::string> text;
  std::string last;
  int repeats = 0;
  auto flush = [&] {
    if (repeats == 0) return;
    text.push_back(repeats == 1 ? last : last + " x" + std::to_string(repeats));
    repeats = 0;
  };
  for (const PortAccess& a : log) {
    char entry[16];
    const char reg = registers[(a.port - base) % 3];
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

std::vector<uint8_t> RecordingPort::DataWrites() const {
  std::vector<uint8_t> values;
  for (const PortAccess& a : log) {
    if (a.write && a.port == base) values.push_back(a.value);
  }
  return values;
}

std::unique_ptr<LptTransport> OpenCable(RecordingPort& port, const LptSettings& settings,
                                        const LptWiring* map) {
  return OpenLptTransport(port, port.base, 0, settings, map);
}
