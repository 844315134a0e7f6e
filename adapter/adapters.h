// The built-in adapters (programming cables) and the on and off sequences.
#pragma once

extern const char* adapter_name;  // shown in messages; null until an adapter is set up
extern bool byteblaster_ii;       // DetectByteBlaster recognised a ByteBlaster-II

// Opens the port at base and makes it and the signal records ready for the
// adapter kind (an AdapterKind value); nothing is switched on yet.
void OpenAdapter(int kind, int base);
// Switches the adapter on: data lines driven, RESET active, power, enable.
void AdapterOn();
// Releases RESET and switches the adapter's enable and power lines off.
void AdapterOff();

// Loopback tests of the buffered cables; true when the cable is recognised.
bool DetectByteBlaster();
bool DetectStk();

// adapter_name, or "(null)" while no name is set.
const char* AdapterNameText();
