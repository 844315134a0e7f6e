#include "transport/lpt/lptport.h"

#include "transport/lpt/lpttransport.h"

static constexpr SignalPin Data(uint32_t mask) { return {LPT_DATA, mask, false, LPT_OUTPUT}; }
static constexpr SignalPin Status(uint32_t mask, bool inverted) {
  return {LPT_STATUS, mask, inverted, LPT_INPUT};
}
static constexpr SignalPin Control(uint32_t mask, bool inverted) {
  return {LPT_CONTROL, mask, inverted, LPT_OUTPUT};
}

// In search order for pin-map files. BUSY, STROBE, ALF and SELECT are inverted
// by the port hardware: the register bit is the complement of the pin level.
const LptPin lpt_pins[LPT_PIN_COUNT] = {
    {"D0", 2, Data(0x01)},
    {"D1", 3, Data(0x02)},
    {"D2", 4, Data(0x04)},
    {"D3", 5, Data(0x08)},
    {"D4", 6, Data(0x10)},
    {"D5", 7, Data(0x20)},
    {"D6", 8, Data(0x40)},
    {"D7", 9, Data(0x80)},
    {"ERROR", 15, Status(0x08, false)},
    {"ONLINE", 13, Status(0x10, false)},
    {"PE", 12, Status(0x20, false)},
    {"ACK", 10, Status(0x40, false)},
    {"BUSY", 11, Status(0x80, true)},
    {"STROBE", 1, Control(0x01, true)},
    {"ALF", 14, Control(0x02, true)},
    {"INIT", 16, Control(0x04, false)},
    {"SELECT", 17, Control(0x08, true)},
};
int LptBase(int n) { return static_cast<int>(LPT_BASES[n - 1]); }

bool LptTransport::OutputsOn() {
  Write(LPT_CONTROL, Read(LPT_CONTROL) & ~(LPT_IRQ_ENABLE | LPT_DATA_INPUT));
  return (Read(LPT_CONTROL) & LPT_DATA_INPUT) == 0;
}

bool LptTransport::OutputsOff() {
  Write(LPT_CONTROL, Read(LPT_CONTROL) | LPT_DATA_INPUT);
  return (Read(LPT_CONTROL) & LPT_DATA_INPUT) != 0;
}

// The control register is read before the data register is written, and both
// are written even for a group without pins.
void LptTransport::SwitchOn(const SignalGroup& group) {
  const uint8_t control = Read(LPT_CONTROL);
  data_ = (data_ & ~group.data_clear) | group.data_set;
  Write(LPT_DATA, data_);
  Write(LPT_CONTROL, (control & ~group.ctrl_clear) | group.ctrl_set);
}

void LptTransport::SwitchOff(const SignalGroup& group) {
  const uint8_t control = Read(LPT_CONTROL);
  data_ = (data_ | group.data_clear) & ~group.data_set;
  Write(LPT_DATA, data_);
  Write(LPT_CONTROL, (control | group.ctrl_clear) & ~group.ctrl_set);
}
