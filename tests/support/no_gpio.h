// The guard of every test that runs a GPIO or spidev transport on the preload
// shim: such a test runs only where no real GPIO chip or spidev device exists,
// so that nothing could ever drive hardware, even past the shim.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A real GPIO chip or spidev device of this machine; empty when there is none.
inline std::string ReachableGpio() {
  std::string reachable;
  if (DIR* dir = opendir("/dev")) {
    while (const dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, "gpiochip", 8) == 0 || strncmp(entry->d_name, "spidev", 6) == 0) {
        reachable = std::string("/dev/") + entry->d_name + " exists";
        break;
      }
    }
    closedir(dir);
  }
  return reachable;
}

// Skips the test where a real GPIO chip or spidev device exists; a macro,
// since a test is skipped only from its own body.
#define SkipUnlessNoGpio()                                                                    \
  do {                                                                                        \
    if (const std::string reachable = ReachableGpio(); !reachable.empty()) {                  \
      GTEST_SKIP() << "Not run: it could drive a real GPIO chip or SPI device (" << reachable \
                   << ")";                                                                    \
    }                                                                                         \
  } while (0)
