#include "programmer/erasecounter.h"

#include "programmer/messages.h"

[[noreturn]] static void NotYet() {
  Fatal(EXIT_SETTINGS, "The erase counter and -e- are not available yet\n");
}

void ReadEraseCounter() { NotYet(); }
void SaveDataMemory(CodeList*) { NotYet(); }
void SaveDataMemoryToFile(CodeList*) { NotYet(); }
void RestoreDataMemory(CodeList*) { NotYet(); }
void WriteEraseCounter() { NotYet(); }
