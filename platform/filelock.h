// Exclusive locks on the files that runs on one machine share: the simulated
// target's state file and the serial-number file. A lock lasts for the whole
// run, so that two runs never read the same content and both write it back.
#pragma once

// How long a run waits for a file that another run holds, in milliseconds.
enum { LOCK_WAIT_MS = 60000 };

// Takes an exclusive lock on the file open on *fd under path; it lasts as long
// as the descriptor stays open. While another run holds the file, prints once
// that the file is in use and tries again every 50 ms, for up to wait_ms. The
// other run may have replaced the file when it lets go: the lock is then taken
// on the file now under the name, opened with open_flags, whose descriptor
// takes the place of *fd. Returns false when the lock was not had in time or
// the file could not be opened again.
bool LockFile(int* fd, const char* path, int open_flags, int wait_ms);
