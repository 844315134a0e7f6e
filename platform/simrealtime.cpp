#include "platform/simrealtime.h"

#include "platform/simstatefile.h"

bool RealTimeSimLoad(RealTimeSim* sim, const std::string& path, std::string* error) {
  sim->path = path;
  sim->state = new SimState;
  bool missing;
  if (!SimLoadStateFile(path, sim->state, &missing, error)) {
    delete sim->state;
    sim->state = nullptr;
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
}

bool RealTimeSimSave(RealTimeSim* sim, std::string* error) {
  if (!sim->target) return true;
  sim->target->StoreState(sim->state);
  const bool saved = SimSaveStateFile(sim->path, *sim->state, error);
  RealTimeSimDrop(sim);
  return saved;
}
