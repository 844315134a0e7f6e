#include "base/releases.h"

#include "base/messages.h"

// Room for every part of the program that can switch something on; each
// registers at most once per run.
static void (*releases[8])();
static int release_count = 0;

void RegisterRelease(void (*release)()) {
  for (int i = 0; i < release_count; ++i) {
    if (releases[i] == release) return;
  }
  KASSERT(release_count < static_cast<int>(sizeof releases / sizeof releases[0]));
  releases[release_count++] = release;
}

// Each release is taken off the list before it runs, so that a Fatal met while
// switching off (a failing port) goes on with the older ones instead of
// looping.
int RunReleases(int code) {
  while (release_count > 0) {
    try {
      releases[--release_count]();
    } catch (const RunError& error) {
      PrintRunError(error);
      code = error.code;
    }
  }
  return code;
}

int Releases::Run(int code) {
  while (!releases_.empty()) {
    const std::function<void()> release = std::move(releases_.back());
    releases_.pop_back();
    try {
      release();
    } catch (const RunError& error) {
      PrintRunError(error);
      code = error.code;
    }
  }
  return code;
}
