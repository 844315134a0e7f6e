// The programming cables: how the pins of the DB-25 connector reach the chip.
#pragma once

#include <cstdint>

// Status pins, at their status-register bit (levels, before the port inverts
// BUSY).
enum StatusPin : uint8_t {
  PIN_ERROR = 0x08,      // pin 15
  PIN_SELECT_IN = 0x10,  // pin 13
  PIN_PE = 0x20,         // pin 12
  PIN_ACK = 0x40,        // pin 10
  PIN_BUSY = 0x80,       // pin 11
};

// Control pins, at their control-register bit (levels, after the port's
// inversion of STROBE, ALF and SELECT).
enum ControlPin : uint8_t {
  PIN_STROBE = 0x01,  // pin 1
  PIN_ALF = 0x02,     // pin 14
  PIN_INIT = 0x04,    // pin 16
  PIN_SELECT = 0x08,  // pin 17
};

// A status pin wired back to a data line (or tied to a level) on the cable.
struct SimLoopback {
  uint8_t status_pin;  // 0: unused entry
  int8_t data_bit;     // the data line it follows; -1: tied low, -2: tied high
};

enum { TIED_LOW = -1, TIED_HIGH = -2, NO_LINE = -1 };

struct SimCable {
  const char* name;
  // Data lines that drive the chip's inputs (bit numbers, NO_LINE for none).
  int8_t mosi, sck, rst, xtal1;
  uint8_t miso_pin;  // status pin that the chip's MISO drives; 0: none
  // The buffer is enabled while the data lines in enable_data_mask are at
  // enable_data_level and the control pins in enable_ctrl_mask at
  // enable_ctrl_level; never when no_buffer_path is set.
  uint8_t enable_data_mask, enable_data_level;
  uint8_t enable_ctrl_mask, enable_ctrl_level;
  bool no_buffer_path;
  SimLoopback loopbacks[3];
  uint8_t power_lines;  // with power from the port: data lines that must all be high
};

enum { SIM_CABLES = 8 };
extern const SimCable sim_cables[SIM_CABLES];

// What the cable makes of one combination of data lines and control pins.
struct SimCableLevels {
  uint8_t chip_pins;    // ChipPin levels at the chip's inputs
  uint8_t status_pins;  // status pin levels, with miso_pin low
  uint8_t miso_pin;     // the status pin that carries MISO now; 0 when the buffer is off
};

// Levels for data lines `data` (as they reach the cable) and control pins
// `control_pins`; power_from_port: the chip takes its supply from the port.
SimCableLevels CableLevels(const SimCable& cable, uint8_t data, uint8_t control_pins,
                           bool power_from_port);
