// The texts that name a GPIO or spidev wiring on the command line:
//   --gpio=CHIP:SCK,MOSI,MISO,RST[,XTAL]   line offsets on one GPIO chip
//   --gpio=CHIP                            the chip; its lines in a pin-map file (-am)
//   --spidev=DEVICE:CHIP:RST               an SPI device, and RST on a GPIO line
// CHIP is a name under /dev (gpiochip0) or a path; DEVICE a path.
#pragma once

#include <string>

#include "transport/bitbang.h"

struct GpioWiring {
  std::string chip;
  unsigned sck = 0, mosi = 0, miso = 0, rst = 0;
  bool has_xtal = false;  // a fifth line, which generates the chip's clock with -o0
  unsigned xtal = 0;
  // False for --gpio=CHIP: the lines come from a pin-map file.
  bool lines_given = true;
  // Lines that carry the complement of their signal ("~" in a pin-map file).
  bool sck_inverted = false, mosi_inverted = false, miso_inverted = false, rst_inverted = false,
       xtal_inverted = false;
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

// The lines of a pin-map file for --gpio=CHIP: offsets on the chip, in
// decimal ("11").
extern const BitbangLineNames gpio_map_lines;
// The lines and their inversion from a map read with those names; the chip
// stays.
void SetGpioMapLines(const BitbangMap& map, GpioWiring* wiring);
