#include "platform/signals.h"

#include <csignal>
#include <initializer_list>

#include "base/messages.h"

// Signal that asked the run to stop; 0 while none came.
static volatile sig_atomic_t stop_signal = 0;

static void NoteStopSignal(int signal_number) { stop_signal = signal_number; }

// An interrupt must not leave the chip held in reset with the adapter powered:
// the handler only notes the signal, and the run stops at the next command or
// wait slice, releasing the adapter through Fatal. A second signal finds the
// default action again and ends the process at once.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

void StopIfInterrupted() {
  if (stop_signal != 0) Fatal(128 + stop_signal, "\nInterrupted\n");
}
