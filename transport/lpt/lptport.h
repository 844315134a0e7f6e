// The PC parallel port: registers, the pin table, and where each chip signal
// lies on the port.
#pragma once

#include <cstdint>
#include <string>

// Registers, as offsets from the port's base address.
enum LptRegister { LPT_UNASSIGNED = -1, LPT_DATA = 0, LPT_STATUS = 1, LPT_CONTROL = 2 };

// Directions of a pin or a signal.
enum LptDirection { LPT_INPUT = 0, LPT_OUTPUT = 1 };

// Control register bits that are not pins.
constexpr uint8_t LPT_IRQ_ENABLE = 0x10;
constexpr uint8_t LPT_DATA_INPUT = 0x20;  // 1: data lines high impedance

// One register bit carrying one serial signal. A pin of the pin table holds
// the same four fields, so binding a signal to a pin copies them as one block.
struct SignalPin {
  int32_t reg;        // LptRegister
  uint32_t mask;      // the register bit; 0 while not assigned
  bool inverted;      // the register bit is the complement of the signal
  int32_t direction;  // LptDirection
};

// A level signal that may span several data and control pins. The masks
// speak of register bits, not of pin levels.
struct SignalGroup {
  uint32_t data_clear;  // data bits made 0 when on, 1 when off
  uint32_t data_set;    // data bits made 1 when on, 0 when off
  uint32_t ctrl_clear;  // control bits made 0 when on, 1 when off
  uint32_t ctrl_set;    // control bits made 1 when on, 0 when off
};

// One connector pin that an adapter may use.
struct LptPin {
  const char* name;
  int connector;  // DB-25 pin number
  SignalPin bits;
};

constexpr int LPT_PIN_COUNT = 17;
extern const LptPin lpt_pins[LPT_PIN_COUNT];

// Initial value of a signal that is not yet assigned to a pin.
constexpr SignalPin UnassignedSignal(int32_t direction) {
  return {LPT_UNASSIGNED, 0, false, direction};
}

// A cable's wiring: where each chip signal and each level group lies on the
// port, and the cable's name for messages.
struct LptWiring {
  std::string name = "(null)";
  SignalPin mosi = UnassignedSignal(LPT_OUTPUT);
  SignalPin miso = UnassignedSignal(LPT_INPUT);
  SignalPin sck = UnassignedSignal(LPT_OUTPUT);
  SignalPin reset = UnassignedSignal(LPT_OUTPUT);
  SignalPin xtal = UnassignedSignal(LPT_OUTPUT);
  SignalGroup set = {0, 0, 0, 0};
  SignalGroup power = {0, 0, 0, 0};
  SignalGroup enable = {0, 0, 0, 0};
};

// Base I/O address of LPT n, n = 1..3.
int LptBase(int n);
