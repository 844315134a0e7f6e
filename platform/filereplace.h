// Replacing a file whole. The new content goes to a temporary file in the
// target's folder, which is synced and renamed over the target only when all
// of it was written, so that a failure at any point leaves the old file whole.
// Used for every file the program writes: HEX files, the serial-number file
// and the simulated target's state file.
#pragma once

#include <cstdio>
#include <string>

struct FileReplace {
  std::string target;  // the file replaced: a symbolic link is followed to the file it names
  std::string temp;    // the temporary file beside it
  FILE* file = nullptr;  // open for writing from StartReplace to FinishReplace
};

enum ReplaceResult {
  REPLACE_DONE,
  REPLACE_WRITE_FAILED,   // a write, the flush, the sync or the close failed
  REPLACE_RENAME_FAILED,  // the temporary file could not take the target's place
};

// Opens the temporary file for path, with the permission bits of the file it
// replaces (a new file gets 0666 less the umask). An existing file that may
// not be written is not replaced. Returns false, with errno set and nothing
// left behind, when no temporary file can be had.
bool StartReplace(FileReplace* replace, const char* path);

// Flushes, syncs and closes the temporary file, then renames it over the
// target. On failure the temporary file is removed and errno tells why.
ReplaceResult FinishReplace(FileReplace* replace);

// Gives the replacement up: the temporary file is closed and removed.
void AbandonReplace(FileReplace* replace);
