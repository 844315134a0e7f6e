#include "common/avrio.h"

#include "programmer/messages.h"

[[noreturn]] static void NotYet(const char* what) {
  Fatal(EXIT_SETTINGS, "%s is not available yet\n", what);
}

void Program(int, CodeList*) { NotYet("Programming"); }
void Read(int, CodeList*) { NotYet("Reading"); }
int BlankCheck(int) { NotYet("Blank check"); }
bool Verify(int, CodeList*) { NotYet("Verifying"); }
bool IsBlank(int32_t, int32_t) { NotYet("IsBlank"); }
void ProgressStart() { NotYet("ProgressStart"); }
void Progress(uint32_t) { NotYet("Progress"); }
