// The simulated Uno running the real ArduinoISP sketch (tools/arduinoisp),
// for the runs of --arduino: the sketch built once for all tests, the board
// started on a state file, and the name under which kestrel opens its port.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/harness.h"

extern char** environ;

namespace arduino {

#ifdef KESTREL_UNOSIM
inline const char unosim[] = KESTREL_UNOSIM;
inline const char sketch_dir[] = ARDUINOISP_DIR;
#else
inline const char unosim[] = "";
inline const char sketch_dir[] = "";
#endif

// Runs through the sketch in real time: long ones, and slower on a loaded
// machine.
inline RunOptions LongRun() {
  RunOptions options;
  options.timeout_seconds = 120;
  return options;
}

// The sketch at a line rate, built once for all the tests (under a lock, as
// ctest runs them side by side); empty with why set where it cannot be.
inline std::string Sketch(unsigned baud, std::string* why) {
  if (!*unosim) {
    *why = "simavr's library and headers (libsimavr-dev) are not installed";
    return "";
  }
  const std::string elf = std::string(sketch_dir) + "/arduinoisp-" + std::to_string(baud) + ".elf";
  if (FileExists(elf)) return elf;
  mkdir(sketch_dir, 0755);
  const RunResult built =
      RunProgram({"flock", std::string(sketch_dir) + "/.lock", "bash",
                  std::string(KESTREL_SOURCE_DIR) + "/tools/arduinoisp/build-sketch.sh", sketch_dir,
                  "19200", "115200"},
                 LongRun());
  if (built.status != 0 || !FileExists(elf)) {
    *why =
        "the ArduinoISP sketch could not be built (gcc-avr, avr-libc, arduino-core-avr and "
        "`apt-get download arduino` are needed): " +
        built.err;
    return "";
  }
  return elf;
}

// The name under which the program under test opens the line at path: the
// path itself, or on a Windows build under wine a COM port (COM10 to COM99)
// that the prefix's dosdevices folder links to it, claimed by its link so
// that tests side by side take different ports; the link goes with the
// object.
class PortName {
 public:
  explicit PortName(const std::string& path) : name_(path) {
    const char* prefix = getenv("WINEPREFIX");
    if (!WindowsTarget() || !prefix) return;
    for (int n = 10; n < 100; ++n) {
      const std::string link = std::string(prefix) + "/dosdevices/com" + std::to_string(n);
      if (symlink(path.c_str(), link.c_str()) == 0) {
        link_ = link;
        name_ = "COM" + std::to_string(n);
        return;
      }
    }
  }
  ~PortName() {
    if (!link_.empty()) unlink(link_.c_str());
  }
  PortName(const PortName&) = delete;
  PortName& operator=(const PortName&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string link_;
};

// The simulated Uno running the sketch, with the chip of state_file on its
// pins and its serial port at port; stopped (and the chip's state written
// back) by Stop or when the object goes.
class Uno {
 public:
  Uno(const std::string& elf, const std::string& state_file, const std::string& port)
      : port_(port) {
    const char* argv[] = {unosim, elf.c_str(), state_file.c_str(), port.c_str(), nullptr};
    if (posix_spawn(&pid_, unosim, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 500 && access(port.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Uno() { Stop(); }
  Uno(const Uno&) = delete;
  Uno& operator=(const Uno&) = delete;
  bool Running() const { return pid_ > 0 && access(port_.c_str(), F_OK) == 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string port_;
  pid_t pid_ = -1;
};

}  // namespace arduino
