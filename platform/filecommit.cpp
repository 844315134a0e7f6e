#include "platform/filecommit.h"

#include <cerrno>

void RemoveTemp(FileReplace* replace) {
  const int error = errno;
  if (!replace->temp.empty()) remove(replace->temp.c_str());
  errno = error;
}

bool CloseReplaceFile(FileReplace* replace) {
  FILE* file = replace->file;
  replace->file = nullptr;
  bool written = fflush(file) == 0 && !ferror(file) && SyncFileData(file);
  int error = written || errno == 0 ? EIO : errno;
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    errno = error;
    RemoveTemp(replace);
  }
  return written;
}

bool CopyInPlace(FileReplace* replace) {
  FILE* from = fopen(replace->temp.c_str(), "rb");
  FILE* to = from ? fopen(replace->target.c_str(), "r+b") : nullptr;
  bool copied = to != nullptr;
  char buffer[65536];
  size_t n;
  while (copied && (n = fread(buffer, 1, sizeof buffer, from)) > 0) {
    copied = fwrite(buffer, 1, n, to) == n;
  }
  copied = copied && !ferror(from) && fflush(to) == 0 && CutFileHere(to) && SyncFileData(to);
  const int error = errno;
  if (to && fclose(to) != 0) copied = false;
  if (from) fclose(from);
  errno = copied ? 0 : error;
  return copied;
}
