#include "platform/fileopen.h"

#include <sys/stat.h>

#include <cerrno>

FILE* OpenForReading(const char* path) {
  FILE* file = fopen(path, "r");
  struct stat st;
  if (file && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}
