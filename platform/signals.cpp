#include "platform/signals.h"

#include <csignal>

#include "base/messages.h"

// Signal that asked the run to stop; 0 while none came.
static volatile sig_atomic_t stop_signal = 0;

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

static void NoteStopSignal(int signal_number) { stop_signal = signal_number; }

// An interrupt must not leave the chip held in reset with the adapter powered:
// the handler only notes the signal, and the run stops at the next command or
// wait slice, releasing the adapter through Fatal. A second signal finds the
// default action again and ends the process at once. Without SA_RESTART a
// blocked open, read or write returns, and its caller stops the run.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : stop_signals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

void StopIfInterrupted() {
  if (stop_signal != 0) Fatal(128 + stop_signal, "\nInterrupted\n");
}

void HoldStopSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : stop_signals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}
