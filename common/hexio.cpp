#include "common/hexio.h"

#include "programmer/messages.h"

[[noreturn]] static void NotYet(const char* what) {
  Fatal(EXIT_SETTINGS, "%s is not available yet\n", what);
}

void LoadHexFile(CodeList*, const char*) { NotYet("Reading HEX files"); }
int ReadHexLine(CodeList*, FILE*) { NotYet("Reading HEX files"); }
bool HexToBytes(const char*, uint8_t*, int) { NotYet("HexToBytes"); }
uint8_t RecordSum(int, uint32_t, int) { NotYet("RecordSum"); }
void SaveHexFile(CodeList*, const char*) { NotYet("Writing HEX files"); }
