#include "adapter/lptport.h"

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
bool lpt_pin_used[LPT_PIN_COUNT];

SignalPin mosi_pin = UnassignedSignal(LPT_OUTPUT);
SignalPin miso_pin = UnassignedSignal(LPT_INPUT);
SignalPin sck_pin = UnassignedSignal(LPT_OUTPUT);
SignalPin reset_pin = UnassignedSignal(LPT_OUTPUT);
SignalPin xtal_pin = UnassignedSignal(LPT_OUTPUT);
SignalGroup set_group;
SignalGroup power_group;
SignalGroup enable_group;

uint8_t lpt_data = 0;
unsigned lpt_io_base = 0;

int LptBase(int n) { return static_cast<int>(LPT_BASES[n - 1]); }

bool LptOutputsOn() {
  LptWrite(LPT_CONTROL, LptRead(LPT_CONTROL) & ~(LPT_IRQ_ENABLE | LPT_DATA_INPUT));
  return (LptRead(LPT_CONTROL) & LPT_DATA_INPUT) == 0;
}

bool LptOutputsOff() {
  LptWrite(LPT_CONTROL, LptRead(LPT_CONTROL) | LPT_DATA_INPUT);
  return (LptRead(LPT_CONTROL) & LPT_DATA_INPUT) != 0;
}

// The control register is read before the data register is written, and both
// are written even for a group without pins.
void SwitchOn(const SignalGroup& group) {
  const uint8_t control = LptRead(LPT_CONTROL);
  lpt_data = (lpt_data & ~group.data_clear) | group.data_set;
  LptWrite(LPT_DATA, lpt_data);
  LptWrite(LPT_CONTROL, (control & ~group.ctrl_clear) | group.ctrl_set);
}

void SwitchOff(const SignalGroup& group) {
  const uint8_t control = LptRead(LPT_CONTROL);
  lpt_data = (lpt_data | group.data_clear) & ~group.data_set;
  LptWrite(LPT_DATA, lpt_data);
  LptWrite(LPT_CONTROL, (control | group.ctrl_clear) & ~group.ctrl_set);
}
