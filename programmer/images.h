// The run's two memory images, which the run driver owns.
#pragma once

#include "common/codelist.h"

struct Images {
  CodeList code;  // code memory (FLASH)
  CodeList data;  // data memory (EEPROM)
};
