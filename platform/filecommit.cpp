#include "platform/filecommit.h"

#include <cerrno>
#include <string>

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

// The whole content of a file; false when it cannot be read.
static bool ReadWhole(const std::string& path, std::string* text) {
  FILE* from = fopen(path.c_str(), "rb");
  if (!from) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, from)) > 0) text->append(buffer, n);
  const bool read = !ferror(from);
  fclose(from);
  return read;
}

// data at offset in the file, handed to the system.
static bool PutAt(FILE* to, long offset, const char* data, size_t size) {
  return fseek(to, offset, SEEK_SET) == 0 && fwrite(data, 1, size, to) == size && fflush(to) == 0;
}

bool CopyInPlace(FileReplace* replace) {
  std::string text;
  FILE* to = ReadWhole(replace->temp, &text) ? fopen(replace->target.c_str(), "r+b") : nullptr;
  if (!to) return false;
  // With a mark, the mark stands first until the rest of the text and the
  // cut are on the disk, and the text's first byte goes last.
  const size_t from = replace->mark != '\0' && !text.empty() ? 1 : 0;
  bool copied = (from == 0 || (PutAt(to, 0, &replace->mark, 1) && SyncFileData(to))) &&
                PutAt(to, static_cast<long>(from), text.data() + from, text.size() - from) &&
                CutFileHere(to) && SyncFileData(to) &&
                (from == 0 || (PutAt(to, 0, text.data(), 1) && SyncFileData(to)));
  const int error = errno;
  if (fclose(to) != 0) copied = false;
  errno = copied ? 0 : error;
  return copied;
}
