#include "sim/simwired.h"

#include <cstring>

namespace {
constexpr uint8_t HOST_PINS = PIN_MOSI | PIN_SCK | PIN_RST | PIN_XTAL1;
}

SimWiredChip::SimWiredChip(const SimState& state)
    : chip_(SimChipSetupOf(state)), present_(state.chip != SIM_CHIP_NONE) {
  if (present_) memcpy(chip_.Flash(), state.flash, state.CodeSize());
  chip_.SetPins(PIN_VCC, 0);
}

void SimWiredChip::Drive(uint8_t pins, uint64_t now_ns) {
  pins &= HOST_PINS;
  if (pins == pins_) return;
  pins_ = pins;
  chip_.SetPins(pins | PIN_VCC, now_ns);
}

void SimWiredChip::StoreState(SimState* state) const {
  if (present_) memcpy(state->flash, chip_.Flash(), state->CodeSize());
  state->lock = chip_.LockLevel();
}
