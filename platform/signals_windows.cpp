#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "base/messages.h"

// Signal number of the console event that asked the run to stop; 0 while
// none came. The control handler runs on a thread of its own.
static std::atomic<int> stop_signal{0};
// Once set, further events are ignored and the run ends its own way.
static std::atomic<bool> held{false};

// Ctrl-C and Ctrl-Break stop the run as SIGINT does on other systems; closing
// the console, logging off and shutting down as SIGTERM does. The first event
// is only noted, and the run stops at the next command or wait slice,
// releasing the adapter through Fatal; a second one ends the process at once,
// unless the run holds them off while it releases the adapter.
static BOOL WINAPI NoteStopEvent(DWORD event) {
  const int signal_number = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  if (!held && !stop_signal.compare_exchange_strong(none, signal_number)) return FALSE;
  // The system ends the process as soon as the handler of these events
  // returns: it waits here while the run releases the adapter and exits.
  if (signal_number == SIGTERM) Sleep(INFINITE);
  return TRUE;
}

void CatchStopSignals() { SetConsoleCtrlHandler(NoteStopEvent, TRUE); }

void HoldStopSignals() { held = true; }

void ResumeStopSignals() { held = false; }

bool StopRequested() { return stop_signal != 0; }

void StopIfInterrupted() {
  if (stop_signal != 0) Fatal(128 + stop_signal, "\nInterrupted\n");
}
