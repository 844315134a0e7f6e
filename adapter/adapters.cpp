#include "adapter/adapters.h"

#include "programmer/messages.h"

const char* adapter_name = nullptr;

void OpenAdapter(int, int) { Fatal(EXIT_SETTINGS, "The LPT adapter is not available yet\n"); }
void AdapterOn() {}
void AdapterOff() {}
