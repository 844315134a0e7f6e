#include "platform/console.h"

#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

// A console handle, not just any character device: the NUL device is one too,
// and output sent there must not wait for keys.
static bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) && IsConsole(STD_OUTPUT_HANDLE); }

int ReadKey() {
  fflush(stdout);
  fflush(stderr);
  if (!IsConsole(STD_INPUT_HANDLE)) {
    unsigned char c;
    return _read(_fileno(stdin), &c, 1) == 1 ? c : -1;
  }
  const int key = _getch();
  // Function and arrow keys come as a prefix and a second code: one key.
  if (key == 0 || key == 0xE0) return 0x100 | _getch();
  return key;
}
