#include "base/releases.h"

#include "base/messages.h"

int Releases::Run(int code) {
  while (!releases_.empty()) {
    const std::function<void()> release = std::move(releases_.back());
    releases_.pop_back();
    try {
      release();
    } catch (const RunError& error) {
      PrintRunError(error);
      if (code == EXIT_OK) code = error.code;
    }
  }
  return code;
}
