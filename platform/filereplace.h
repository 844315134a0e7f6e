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
  std::string temp;    // the temporary file beside it; empty when written in place
  FILE* file = nullptr;  // open for writing from StartReplace to FinishReplace
};

enum ReplaceResult {
  REPLACE_DONE,
  REPLACE_WRITE_FAILED,   // a write, the flush, the sync or the close failed
  REPLACE_RENAME_FAILED,  // the temporary file could not take the target's place
};

// Opens the temporary file for path, with the permission bits, and for a run
// as root the owner and group, of the file it replaces (a new file gets 0666
// less the umask). A dangling link creates the file it names. Only a regular
// file is replaced, and not one that the user may not write. Where the folder takes no new file
// (a folder the user may not write) but the file may be written, the file is
// written in place, as truncating it would. Returns false, with errno set and
// nothing left behind, when neither can be had.
bool StartReplace(FileReplace* replace, const char* path);

// Flushes, syncs and closes the temporary file, then renames it over the
// target and syncs the folder, so that the new name is on the disk too. Where
// the rename is refused (a sticky folder, a file of another user) the content
// is written over the target in place. On failure the temporary file is
// removed and errno tells why.
ReplaceResult FinishReplace(FileReplace* replace);

// Gives the replacement up: the temporary file is closed and removed.
void AbandonReplace(FileReplace* replace);

// Whether a and b name one file: the same file on the disk (a link to it, a
// second name of it), or the same name in one folder for a file that does not
// exist yet. Links are followed as a replace follows them.
bool SameFile(const char* a, const char* b);
