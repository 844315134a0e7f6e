#include "platform/console.h"

#include <conio.h>
#include <io.h>
#include <windows.h>

#include <fcntl.h>

#include <cstdio>

// A console handle, not just any character device: the NUL device is one too,
// and output sent there must not wait for keys.
static bool IsConsole(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    // _open gives the lowest free descriptor, which is this one.
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened >= 0 && opened != fd) _close(opened);
  }
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) && IsConsole(STD_OUTPUT_HANDLE); }
bool StdinIsTerminal() { return _isatty(_fileno(stdin)) && IsConsole(STD_INPUT_HANDLE); }

int MuteStdout(int saved) {
  fflush(stdout);
  if (saved < 0) saved = _dup(_fileno(stdout));
  if (saved < 0) return -1;
  const int null = _open("NUL", _O_WRONLY);
  if (null >= 0) {
    _dup2(null, _fileno(stdout));
    _close(null);
  }
  return saved;
}

void UnmuteStdout(int saved, bool keep) {
  if (saved < 0) return;
  fflush(stdout);
  _dup2(saved, _fileno(stdout));
  if (!keep) _close(saved);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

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
