#include "sim/simwired.h"

namespace {
constexpr uint8_t HOST_PINS = PIN_MOSI | PIN_SCK | PIN_RST | PIN_XTAL1;
}

SimWiredChip::SimWiredChip(const SimState& state) : chip_(SimChipSetupOf(state)) {
  SimLoadChip(state, &chip_);
  chip_.SetPins(PIN_VCC, 0);
}

void SimWiredChip::Drive(uint8_t pins, uint64_t now_ns) {
  pins &= HOST_PINS;
  if (pins == pins_) return;
  pins_ = pins;
  chip_.SetPins(pins | PIN_VCC, now_ns);
}

void SimWiredChip::StoreState(SimState* state) const { SimStoreChip(chip_, state); }
