// The guard of every test that lets kestrel open a port without --sim: such a
// test runs only where no real parallel port can be reached, so that it never
// drives hardware.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#define KESTREL_TEST_PORT_IO 1
#include <sys/io.h>
#endif

// For a Windows build under test (KESTREL_E2E_BINARY names kestrel.exe): a
// port driver library that it would load, beside it or in wine's system
// folders. Empty when there is none.
inline std::string ReachablePortDriver() {
  const char* binary = getenv("KESTREL_E2E_BINARY");
  const std::string exe = binary ? binary : "";
  if (exe.size() < 4 || exe.compare(exe.size() - 4, 4, ".exe") != 0) return "";
  const char* prefix = getenv("WINEPREFIX");
  const char* home = getenv("HOME");
  const std::string wine = prefix ? prefix : std::string(home ? home : "") + "/.wine";
  for (const std::string& folder :
       {exe.substr(0, exe.rfind('/')), wine + "/drive_c/windows/system32",
        wine + "/drive_c/windows/syswow64"}) {
    for (const char* library : {"dlportio.dll", "inpout32.dll", "inpoutx64.dll"}) {
      const std::string path = folder + "/" + library;
      if (access(path.c_str(), F_OK) == 0) return "a port driver library is installed: " + path;
    }
  }
  return "";
}

// What makes a real port reachable from this process: a port that the kernel
// lists, or direct port I/O allowed to it, or a port driver library of the
// Windows build under test. Empty when none is.
inline std::string ReachablePort() {
  std::string reachable = ReachablePortDriver();
  if (!reachable.empty()) return reachable;
  if (DIR* dir = opendir("/proc/sys/dev/parport")) {
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (strncmp(name, "parport", 7) == 0 && name[7] >= '0' && name[7] <= '9') {
        reachable = std::string("the kernel lists ") + name;
        break;
      }
    }
    closedir(dir);
  }
#ifdef KESTREL_TEST_PORT_IO
  // The permission alone touches no port, and it is given back at once. Who
  // may have it for one address may have it for all: ioperm covers the whole
  // 16-bit range.
  if (reachable.empty() && ioperm(0x278, 3, 1) == 0) {
    ioperm(0x278, 3, 0);
    reachable = "this process may do direct port I/O";
  }
#endif
  return reachable;
}

// Skips the test where a real port can be reached. Named as the test suites
// that use it, so that a search for NoPort shows every guard; a macro, since
// a test is skipped only from its own body.
#define SkipUnlessNoPort()                                                                  \
  do {                                                                                      \
    if (const std::string reachable = ReachablePort(); !reachable.empty()) {                \
      GTEST_SKIP() << "Not run: it could drive a real parallel port (" << reachable << ")"; \
    }                                                                                       \
  } while (0)
