#include "sim/simtarget.h"

namespace {

// Control register bits.
constexpr uint8_t CONTROL_PINS = 0x0F;      // STROBE, ALF, INIT, SELECT
constexpr uint8_t CONTROL_INVERTED = 0x0B;  // STROBE, ALF and SELECT are inverted by the port
constexpr uint8_t CONTROL_DIRECTION = 0x20;
constexpr uint8_t CONTROL_UNUSED = 0xC0;   // bits 6 and 7 read 1
constexpr uint8_t STATUS_UNUSED = 0x07;    // bits 0..2 read 1
constexpr uint8_t STATUS_INVERTED = 0x80;  // BUSY is inverted by the port

}  // namespace

SimTarget::SimTarget(const SimState& state)
    : cable_(sim_cables[state.cable]),
      chip_(SimChipSetupOf(state)),
      power_from_port_(state.power_from_port),
      no_direction_bit_(state.no_direction_bit),
      port_ns_(state.port_ns) {
  SimLoadChip(state, &chip_);
  BuildLevels();
  chip_pins_ = levels_[lines_seen_].chip_pins;
  chip_.SetPins(chip_pins_, now_ns_);
}

void SimTarget::BuildLevels() {
  const uint8_t control_pins = (control_ ^ CONTROL_INVERTED) & CONTROL_PINS;
  for (unsigned data = 0; data < 256; ++data) {
    levels_[data] = CableLevels(cable_, static_cast<uint8_t>(data), control_pins, power_from_port_);
  }
}

uint8_t SimTarget::Read(unsigned reg) {
  now_ns_ += port_ns_;
  ++accesses_;
  switch (reg) {
    case SIM_DATA:
      return data_;
    case SIM_STATUS: {
      const SimCableLevels& levels = levels_[lines_seen_];
      const uint8_t pins = levels.status_pins | (chip_.Miso() ? levels.miso_pin : 0);
      return static_cast<uint8_t>((pins ^ STATUS_INVERTED) | STATUS_UNUSED);
    }
    case SIM_CONTROL:
      return control_ | CONTROL_UNUSED;
    default:
      return 0xFF;
  }
}

void SimTarget::Write(unsigned reg, uint8_t value) {
  now_ns_ += port_ns_;
  ++accesses_;
  if (reg == SIM_DATA) {
    WriteData(value);
  } else if (reg == SIM_CONTROL) {
    WriteControl(value);
  }
}

void SimTarget::WriteBuffer(unsigned reg, const uint8_t* bytes, size_t count) {
  if (reg != SIM_DATA) {
    for (size_t i = 0; i < count; ++i) Write(reg, bytes[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    now_ns_ += port_ns_;
    // A byte equal to the one before changes no line: only time passes.
    if (bytes[i] != data_) WriteData(bytes[i]);
  }
  accesses_ += count;
}

void SimTarget::WriteData(uint8_t value) {
  data_ = value;
  // With the direction bit set the lines are high impedance; the cable sees
  // them low.
  lines_seen_ = (control_ & CONTROL_DIRECTION) ? 0 : value;
  const uint8_t pins = levels_[lines_seen_].chip_pins;
  if (pins == chip_pins_) return;
  chip_pins_ = pins;
  chip_.SetPins(pins, now_ns_);
}

void SimTarget::WriteControl(uint8_t value) {
  // A port without a direction bit keeps its data lines driven, and bit 5
  // reads back 0.
  const uint8_t kept = no_direction_bit_ ? 0x1F : 0x3F;
  const uint8_t old = control_;
  control_ = value & kept;
  if (((old ^ control_) & CONTROL_PINS) != 0) BuildLevels();
  WriteData(data_);
}

void SimTarget::StoreState(SimState* state) const { SimStoreChip(chip_, state); }
