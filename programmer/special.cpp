#include "programmer/special.h"

#include "programmer/messages.h"

void ParseSpecialCommand(char*) {
  Fatal(EXIT_SETTINGS, "Special data commands are not available yet\n");
}
void InsertSpecialData() {}
void StoreNextSerial() {}
