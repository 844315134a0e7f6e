// The built-in adapters (programming cables) and the on and off sequences.
#pragma once

extern const char* adapter_name;

void OpenAdapter(int kind, int base);
void AdapterOn();
void AdapterOff();
