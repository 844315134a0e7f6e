// The run's memory images, which the run driver owns.
#pragma once

#include "image/image.h"

struct Images {
  Image code;  // code memory (FLASH)
  Image data;  // data memory (EEPROM)
  Image user;  // user signature row (--user-row)
};
