// What the fuzz targets' Fatal throws instead of ending the process.
#pragma once

struct FuzzFatal {
  int code;
};
