#include "platform/simport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/filelock.h"
#include "platform/port.h"
#include "platform/simstatefile.h"
#include "sim/simtarget.h"

namespace {

SimState* sim_state = nullptr;
SimTarget* sim_target = nullptr;
unsigned sim_base = 0;
// Open for the whole run: the lock lasts as long as the descriptor.
int state_fd = -1;

// The state file's defaults for this run: the chip named with +, the cable
// that the adapter switches select, the oscillator and power as set.
void DefaultState(SimState* state) {
  if (!SimParseChip(chip_name ? chip_name : "", &state->chip, &state->signature)) {
    Fatal(EXIT_SETTINGS, "The simulated target has no chip type %s\n", chip_name ? chip_name : "");
  }
  switch (adapter_kind) {
    case BYTEBLASTER:
      state->cable = SimFindCable("byteblaster");
      break;
    case STK:
    case ANY_BUFFERED:
      state->cable = SimFindCable("stk200");
      break;
    case XILINX:
      state->cable = SimFindCable("xilinx");
      break;
    default:
      state->cable = SimFindCable("nudap");
      break;
  }
  state->crystal_khz = osc_khz == 0 ? 0 : 12000;
  state->power_from_port = power_from_lpt;
  state->port_ns = 1000;
}

uint8_t SimRead(unsigned port) { return sim_target->Read(port - sim_base); }

void SimWrite(unsigned port, uint8_t value) { sim_target->Write(port - sim_base, value); }

void SimWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  sim_target->WriteBuffer(port - sim_base, buffer, count);
}

uint64_t SimClockNs() { return sim_target->ClockNs(); }

// The port's release: runs once at the end of the run, after the adapter has
// been switched off. It tells the virtual time the run took; a state that
// cannot be saved ends the run with 70.
void SimClose() {
  if (!sim_target) return;
  // What the same run would take on a real port of this speed.
  Trace(1, "\t%% simulated time %.3f s\n", static_cast<double>(sim_target->ClockNs()) / 1e9);
  if (!sim_file) return;
  sim_target->StoreState(sim_state);
  std::string error;
  if (!SimSaveStateFile(sim_file, state_fd, *sim_state, &error)) {
    Fatal(EXIT_SETTINGS, "Can't write simulated target file %s: %s\n", sim_file, error.c_str());
  }
}

const PortBackend sim_backend = {SimRead, SimWrite, SimWriteBuffer, SimClockNs, SimClose};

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

}  // namespace

void SimPortOpen(unsigned base) {
  if (sim_file) CheckStateFolder(sim_file);
  delete sim_target;
  sim_target = nullptr;
  delete sim_state;
  sim_state = new SimState;
  DefaultState(sim_state);
  if (sim_file) {
    bool timed_out;
    std::string error;
    if (state_fd >= 0) close(state_fd);
    state_fd = -1;
    if (!SimLockStateFile(sim_file, &state_fd, &timed_out, &error)) {
      Fatal(timed_out ? EXIT_FILE : EXIT_SETTINGS, "Simulated target file %s, %s\n", sim_file,
            error.c_str());
    }
    if (!SimLoadStateFile(state_fd, sim_state, &error)) {
      // The reader cuts what it quotes from the file; the bytes are made safe here.
      Fatal(EXIT_SETTINGS, "Simulated target file %s, %s\n", sim_file,
            SafeText(error, std::string::npos).c_str());
    }
  }
  sim_base = base;
  sim_target = new SimTarget(*sim_state);
  PortUse(&sim_backend);
}
