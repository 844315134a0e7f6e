// The key that ReadKey returns in the fuzz targets; -1 is the end of input.
#pragma once

extern int fuzz_key;
