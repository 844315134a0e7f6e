// Replacing a file whole. The new content goes to a temporary file in the
// target's folder, which is synced and renamed over the target only when all
// of it was written, so that a failure at any point leaves the old file whole.
// Used for every file the program writes: HEX files, the serial-number file
// and the simulated target's state file.
#pragma once

#include <cstdio>
#include <string>

struct FileReplace {
  std::string path;      // the name the file was given
  std::string target;    // the file replaced: a symbolic link is followed to the file it names
  std::string temp;      // the temporary file beside it; empty when written in place
  FILE* file = nullptr;  // open for writing from StartReplace to FinishReplace
  int held = -1;         // the file as the run opened and locked it; -1: none
  int in_place = -1;     // the descriptor a write in place goes to; -1: a temporary file
  bool existed = false;  // the target, as found at the start
  bool moved = false;    // StartReplace found that the name no longer leads to held
  unsigned long long device = 0, inode = 0;
  char* memory = nullptr;  // holds a write in place until it goes out whole
  size_t memory_size = 0;
  char mark = '\0';  // what a write in place puts first until it is whole; '\0': none
};

enum ReplaceResult {
  REPLACE_DONE,
  REPLACE_WRITE_FAILED,   // a write, the flush, the sync or the close failed
  REPLACE_RENAME_FAILED,  // the temporary file could not take the target's place
  REPLACE_NAME_MOVED,     // the name no longer leads to the file found at the start
};

// Opens the temporary file for path, with the permission bits, and for a run
// as root the owner and group, of the file it replaces (a new file gets 0666
// less the umask). A symbolic link is followed only where the system's
// protected-links rule would follow it (the link is the caller's, or the
// folder's owner's, or lies in no sticky folder that all may write); a
// dangling link creates the file it names, except for root. Only a regular
// file is replaced, and not one that the user may not write. Where the
// folder takes no new file (a folder the user may not write) but the file may
// be written, or held names a file of more than one name, the file is
// written in place: the new text whole at its start, then cut to length, so
// that it is never left empty. held is the descriptor of the file as the run
// opened and locked it, or -1; a write in place goes to it. A mark other
// than '\0' is, for a file whose reader refuses a text that begins with it,
// the byte that a write in place puts first: over the old first byte, then
// the rest of the new text after it, the cut, and only then the text's own
// first byte, so that a write in place that stops anywhere leaves the old
// text, the new one or a file that its reader refuses. Returns false, with
// errno set and nothing left behind, when none of it can be had; moved then
// tells that the name no longer leads to held.
bool StartReplace(FileReplace* replace, const char* path, int held = -1, char mark = '\0');

// Flushes, syncs and closes the temporary file, then renames it over the
// target and syncs the folder, so that the new name is on the disk too. Where
// the rename is refused (a sticky folder, a file of another user) the content
// is written over the target in place. On failure the temporary file is
// removed and errno tells why. Right before the rename or the write in place
// the name is looked up again: where it no longer leads to the file found at
// the start (or to held), nothing is written and REPLACE_NAME_MOVED returned.
ReplaceResult FinishReplace(FileReplace* replace);

// Gives the replacement up: the temporary file is closed and removed.
void AbandonReplace(FileReplace* replace);

// Whether a and b name one file: the same file on the disk (a link to it, a
// second name of it), or the same name in one folder for a file that does not
// exist yet. Links are followed as a replace follows them.
bool SameFile(const char* a, const char* b);

// Gives the file open on fd the owner, group and permission bits of the file
// open on like, as a replace gives them to the file it writes (only root may
// give a file to another user). False, with errno set, where the system
// refuses. On Windows a new file takes the rights of its folder: nothing to do.
bool TakeOwnerAndMode(int fd, int like);

// Opens a file that the run holds and may write back (the state file, the
// serial-number file), with open's flags: links are followed as a replace
// follows them, and the file they lead to is opened without following any
// further link. -1 with errno set when it cannot be had.
int OpenSharedFile(const char* path, int flags);
