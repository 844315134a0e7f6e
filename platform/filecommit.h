// The steps of a file replace that every platform takes alike; each
// platform's filereplace file builds its StartReplace and FinishReplace on
// them and supplies the two calls that differ.
#pragma once

#include <cstdio>

#include "platform/filereplace.h"

// The data written to file reach the disk (each platform's own).
bool SyncFileData(FILE* file);
// The file ends at its current position (each platform's own).
bool CutFileHere(FILE* file);

// Removes the temporary file, if there is one; errno stays as it was.
void RemoveTemp(FileReplace* replace);

// Flushes, syncs and closes the replace's file. On failure the temporary file
// is removed and errno tells why.
bool CloseReplaceFile(FileReplace* replace);

// Writes the content of the temporary file over the target, which is cut to
// the new length and synced, with the replace's mark first until it is whole
// (see StartReplace): for a target that cannot be renamed over.
bool CopyInPlace(FileReplace* replace);
