// The trace level of the process, set for one test and put back after it.
#pragma once

#include "base/process.h"

// Shows the traces up to level while it lives, then the level before.
class TraceLevelScope {
 public:
  explicit TraceLevelScope(int level) : before_(TraceLevel()) { SetTraceLevel(level); }
  ~TraceLevelScope() { SetTraceLevel(before_); }
  TraceLevelScope(const TraceLevelScope&) = delete;
  TraceLevelScope& operator=(const TraceLevelScope&) = delete;

 private:
  int before_;
};
