#include "platform/signals.h"

#include <csignal>

#include "base/messages.h"

// The stop signals that came: the first one's number in the low byte, their
// count above it; 0 while none came.
static volatile sig_atomic_t stop_signal = 0;

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The first two signals are only noted: two that come back to back (a kill
// sent twice) must not cut the adapter's release short. A third finds the
// default action and ends the process at once. The handler runs with the
// stop signals held off, so that it is never entered twice at a time.
static void NoteStopSignal(int signal_number) {
  const int count = stop_signal >> 8;
  if (count >= 2) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  stop_signal = ((count + 1) << 8) | (count == 0 ? signal_number : stop_signal & 0xFF);
}

// An interrupt must not leave the chip held in reset with the adapter powered:
// the handler only notes the signal, and the run stops at the next command or
// wait slice, releasing the adapter through Fatal. Without SA_RESTART a
// blocked open, read or write returns, and its caller stops the run. A file
// that outgrows the user's limit (ulimit -f) fails its write with EFBIG
// instead of ending the process, so that the run ends as a failed write does,
// with the adapter released.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : stop_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : stop_signals) {
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void StopIfInterrupted() {
  if (stop_signal != 0) Fatal(128 + (stop_signal & 0xFF), "\nInterrupted\n");
}

void HoldStopSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : stop_signals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void ResumeStopSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : stop_signals) sigaddset(&held, signal_number);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

bool StopRequested() { return stop_signal != 0; }
