// The guard of every test that runs kestrel's FTDI transport on the stand-in
// libftdi1: such a test runs only where no real FTDI chip is on the USB bus,
// so that nothing could ever drive hardware, even past the stand-in.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

// A USB device of FTDI's vendor ID (0403) that this machine lists; empty
// when there is none.
inline std::string ReachableFtdi() {
  const std::string bus = "/sys/bus/usb/devices";
  std::string reachable;
  if (DIR* dir = opendir(bus.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      std::ifstream vendor(bus + "/" + entry->d_name + "/idVendor");
      std::string id;
      if (vendor >> id && id == "0403") {
        reachable = bus + "/" + entry->d_name + " is an FTDI chip";
        break;
      }
    }
    closedir(dir);
  }
  return reachable;
}

// Skips the test where a real FTDI chip is plugged in; a macro, since a test
// is skipped only from its own body.
#define SkipUnlessNoFtdi()                                                              \
  do {                                                                                  \
    if (const std::string reachable = ReachableFtdi(); !reachable.empty()) {            \
      GTEST_SKIP() << "Not run: it could drive a real FTDI chip (" << reachable << ")"; \
    }                                                                                   \
  } while (0)
