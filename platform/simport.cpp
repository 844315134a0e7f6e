#include "platform/simport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/messages.h"
#include "platform/filelock.h"
#include "platform/port.h"
#include "platform/simstatefile.h"
#include "sim/simtarget.h"

namespace {

// The state file's defaults for this run: the chip named with +, the cable
// that the adapter switches select, the oscillator and power as set.
void DefaultState(const SimSettings& settings, SimState* state) {
  const char* chip = settings.chip ? settings.chip : "";
  if (!SimParseChip(chip, &state->chip, &state->signature)) {
    Fatal(EXIT_SETTINGS, "The simulated target has no chip type %s\n", chip);
  }
  state->cable = SimFindCable(settings.cable);
  state->crystal_khz = settings.crystal ? 12000 : 0;
  state->power_from_port = settings.power_from_port;
  state->port_ns = 1000;
}

// The state is written back into the file's folder at the end of the run:
// a folder that does not exist or cannot be written ends the run before the
// job starts, not after it. A file there that may be written is written in
// place instead.
void CheckStateFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (access(folder.c_str(), W_OK) != 0 && access(path.c_str(), W_OK) != 0) {
    Fatal(EXIT_SETTINGS, "Can't write simulated target file %s: %s\n", path.c_str(),
          strerror(errno));
  }
}

class SimPort : public Port {
 public:
  SimPort(const SimSettings& settings, unsigned base)
      : settings_(settings), file_(settings.file), base_(base) {}
  ~SimPort() override {
    if (state_fd_ >= 0) close(state_fd_);
  }

  void Open() {
    if (file_) CheckStateFolder(file_);
    DefaultState(settings_, &state_);
    if (file_) {
      bool timed_out;
      std::string error;
      if (!SimLockStateFile(file_, &state_fd_, &timed_out, &error)) {
        Fatal(timed_out ? EXIT_FILE : EXIT_SETTINGS, "Simulated target file %s, %s\n", file_,
              error.c_str());
      }
      if (!SimLoadStateFile(state_fd_, &state_, &error)) {
        // The reader cuts what it quotes from the file; the bytes are made safe here.
        Fatal(EXIT_SETTINGS, "Simulated target file %s, %s\n", file_,
              SafeText(error, std::string::npos).c_str());
      }
    }
    target_ = std::make_unique<SimTarget>(state_);
  }

  uint8_t Read(unsigned port) override { return target_->Read(port - base_); }
  void Write(unsigned port, uint8_t value) override { target_->Write(port - base_, value); }
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    target_->WriteBuffer(port - base_, buffer, count);
  }
  uint64_t ClockNs() override { return target_->ClockNs(); }

  // Tells the virtual time the run took; a state that cannot be saved ends
  // the run with 70.
  void Close() override {
    if (!target_ || closed_) return;
    closed_ = true;
    // What the same run would take on a real port of this speed.
    Trace(1, "\t%% simulated time %.3f s\n", static_cast<double>(target_->ClockNs()) / 1e9);
    if (!file_) return;
    target_->StoreState(&state_);
    std::string error;
    if (!SimSaveStateFile(file_, state_fd_, state_, &error)) {
      Fatal(EXIT_SETTINGS, "Can't write simulated target file %s: %s\n", file_, error.c_str());
    }
  }

 private:
  SimSettings settings_;
  const char* file_;
  unsigned base_;
  SimState state_;
  std::unique_ptr<SimTarget> target_;
  int state_fd_ = -1;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Port> SimPortOpen(const SimSettings& settings, unsigned base) {
  auto port = std::make_unique<SimPort>(settings, base);
  port->Open();
  return port;
}
