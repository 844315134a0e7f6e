// The guard of every test that runs kestrel's USBasp transport on the
// stand-in libusb-1.0: such a test runs only where no real USBasp is on the
// USB bus, so that nothing could ever drive hardware, even past the stand-in.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

// A USB device 16C0:05DC that this machine lists; empty when there is none.
inline std::string ReachableUsbasp() {
  const std::string bus = "/sys/bus/usb/devices";
  std::string reachable;
  if (DIR* dir = opendir(bus.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::ifstream vendor(bus + "/" + entry->d_name + "/idVendor");
      std::ifstream product(bus + "/" + entry->d_name + "/idProduct");
      std::string v, p;
      if (vendor >> v && product >> p && v == "16c0" && p == "05dc") {
        reachable = bus + "/" + entry->d_name + " is a USBasp";
        break;
      }
    }
    closedir(dir);
  }
  return reachable;
}

// Skips the test where a real USBasp is plugged in; a macro, since a test is
// skipped only from its own body.
#define SkipUnlessNoUsbasp()                                                         \
  do {                                                                               \
    if (const std::string reachable = ReachableUsbasp(); !reachable.empty()) {       \
      GTEST_SKIP() << "Not run: it could drive a real USBasp (" << reachable << ")"; \
    }                                                                                \
  } while (0)
