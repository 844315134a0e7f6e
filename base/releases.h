// Whoever switches something on (the adapter, the port, the simulated
// target) says how to switch it off. The run driver owns the list; its one
// exit runs each release once, the newest first.
#pragma once

#include <functional>
#include <vector>

class Releases {
 public:
  void Add(std::function<void()> release) { releases_.push_back(std::move(release)); }

  // Runs the releases, newest first, each taken off the list before it runs,
  // so that one that fails (a port that fails while switching off) cannot
  // run again. A release that fails with a run error prints it, and the rest
  // still run. A run that was to end with 0 fails with the code of the first
  // release that failed; one that failed before keeps its own code.
  int Run(int code);

 private:
  std::vector<std::function<void()>> releases_;
};
