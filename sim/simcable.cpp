#include "sim/simcable.h"

#include "sim/simchip.h"

// Data line n is pin n + 2 of the DB-25.
// clang-format off
const SimCable sim_cables[SIM_CABLES] = {
    // Wires only: MOSI pin 7, SCK pin 8, RST pin 6, XTAL1 pin 5, MISO to
    // ACK. Pins 2, 3, 4 and 9 can feed the chip's supply.
    {"nudap", 5, 6, 4, 3, PIN_ACK, 0, 0, 0, 0, false, {{0, 0}, {0, 0}, {0, 0}}, 0x87},
    // Buffered: MOSI pin 8, SCK pin 2, RST pin 3, XTAL1 pin 5, MISO to BUSY;
    // the buffer is enabled by ALF low. ACK follows D7, PE follows D5, ERROR
    // is tied low.
    {"byteblaster", 6, 0, 1, 3, PIN_BUSY, 0, 0, PIN_ALF, 0, false,
     {{PIN_ACK, 7}, {PIN_PE, 5}, {PIN_ERROR, TIED_LOW}}, 0},
    // As the plain one, but ERROR is tied high.
    {"byteblaster-mv", 6, 0, 1, 3, PIN_BUSY, 0, 0, PIN_ALF, 0, false,
     {{PIN_ACK, 7}, {PIN_PE, 5}, {PIN_ERROR, TIED_HIGH}}, 0},
    // Buffered: MOSI pin 8, SCK pin 2, RST pin 3, XTAL1 pin 4, MISO to BUSY;
    // enabled by INIT high. ACK and ERROR both follow D4.
    {"byteblaster-ii", 6, 0, 1, 2, PIN_BUSY, 0, 0, PIN_INIT, PIN_INIT, false,
     {{PIN_ACK, 4}, {PIN_ERROR, 4}, {0, 0}}, 0},
    // Buffered: MOSI pin 7, SCK pin 6, RST pin 9, XTAL1 pin 8, MISO to ACK;
    // enabled while D2 and D3 are both low. PE follows D0.
    {"stk200", 5, 4, 7, 6, PIN_ACK, 0x0C, 0x00, 0, 0, false, {{PIN_PE, 0}, {0, 0}, {0, 0}}, 0},
    // As the STK200, but BUSY follows D1 instead.
    {"stk300", 5, 4, 7, 6, PIN_ACK, 0x0C, 0x00, 0, 0, false, {{PIN_BUSY, 1}, {0, 0}, {0, 0}}, 0},
    // Buffered: MOSI pin 2, SCK pin 3, RST pin 4, no XTAL1, MISO to SELECT-in;
    // enabled while D3 is low and D4 high.
    {"xilinx", 0, 1, 2, NO_LINE, PIN_SELECT_IN, 0x18, 0x10, 0, 0, false, {{0, 0}, {0, 0}, {0, 0}}, 0},
    // Nothing attached: every status pin floats high.
    {"none", NO_LINE, NO_LINE, NO_LINE, NO_LINE, 0, 0, 0, 0, 0, true, {{0, 0}, {0, 0}, {0, 0}}, 0},
};
// clang-format on

namespace {

bool Line(uint8_t data, int8_t bit) { return bit >= 0 && ((data >> bit) & 1); }

}  // namespace

SimCableLevels CableLevels(const SimCable& cable, uint8_t data, uint8_t control_pins,
                           bool power_from_port) {
  SimCableLevels levels{0, 0xF8, 0};
  const bool enabled = !cable.no_buffer_path &&
                       (data & cable.enable_data_mask) == cable.enable_data_level &&
                       (control_pins & cable.enable_ctrl_mask) == cable.enable_ctrl_level;
  const bool powered = !power_from_port ||
                       (cable.power_lines != 0 && (data & cable.power_lines) == cable.power_lines);
  if (powered) levels.chip_pins |= PIN_VCC;
  // A disabled buffer leaves the chip's inputs low and its MISO line floating high.
  if (enabled) {
    if (Line(data, cable.mosi)) levels.chip_pins |= PIN_MOSI;
    if (Line(data, cable.sck)) levels.chip_pins |= PIN_SCK;
    if (Line(data, cable.rst)) levels.chip_pins |= PIN_RST;
    if (Line(data, cable.xtal1)) levels.chip_pins |= PIN_XTAL1;
    levels.miso_pin = cable.miso_pin;
    levels.status_pins &= static_cast<uint8_t>(~cable.miso_pin);
  }
  for (const SimLoopback& loop : cable.loopbacks) {
    if (loop.status_pin == 0) continue;
    const bool high = loop.data_bit == TIED_HIGH || Line(data, loop.data_bit);
    if (!high) levels.status_pins &= static_cast<uint8_t>(~loop.status_pin);
  }
  return levels;
}
