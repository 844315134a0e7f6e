// The texts that name a GPIO or spidev wiring on the command line:
//   --gpio=CHIP:SCK,MOSI,MISO,RST[,XTAL]   line offsets on one GPIO chip
//   --spidev=DEVICE:CHIP:RST               an SPI device, and RST on a GPIO line
// CHIP is a name under /dev (gpiochip0) or a path; DEVICE a path.
#pragma once

#include <string>

struct GpioWiring {
  std::string chip;
  unsigned sck = 0, mosi = 0, miso = 0, rst = 0;
  bool has_xtal = false;  // a fifth line, which generates the chip's clock with -o0
  unsigned xtal = 0;
};

struct SpidevWiring {
  std::string device;  // /dev/spidevB.C
  std::string chip;    // the GPIO chip of RST
  unsigned rst = 0;
};

// The largest line offset that a text may give: far above any chip's lines,
// low enough that no number wraps.
constexpr unsigned GPIO_OFFSET_MAX = 65535;

// Parse the value of --gpio= or --spidev= (without the option's name).
// Return false with error set to what is wrong, for a message of the form
// "--gpio=TEXT: ERROR".
bool ParseGpioOption(const std::string& text, GpioWiring* wiring, std::string* error);
bool ParseSpidevOption(const std::string& text, SpidevWiring* wiring, std::string* error);
