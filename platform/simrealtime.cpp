#include "platform/simrealtime.h"

#include <unistd.h>

#include "platform/simstatefile.h"

bool RealTimeSimLoad(RealTimeSim* sim, const std::string& path, std::string* error) {
  sim->path = path;
  bool timed_out;
  if (!SimLockStateFile(path, &sim->fd, &timed_out, error)) return false;
  sim->state = new SimState;
  if (!SimLoadStateFile(sim->fd, sim->state, error)) {
    RealTimeSimDrop(sim);
    return false;
  }
  sim->target = new SimTarget(*sim->state);
  return true;
}

void RealTimeSimDrop(RealTimeSim* sim) {
  delete sim->target;
  delete sim->state;
  sim->target = nullptr;
  sim->state = nullptr;
  if (sim->fd >= 0) close(sim->fd);
  sim->fd = -1;
}

bool RealTimeSimSave(RealTimeSim* sim, std::string* error) {
  if (!sim->target) return true;
  sim->target->StoreState(sim->state);
  const bool saved = SimSaveStateFile(sim->path, sim->fd, *sim->state, error);
  RealTimeSimDrop(sim);
  return saved;
}
