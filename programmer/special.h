// Special data commands: serial numbers and constant bytes patched into the
// images before writing.
#pragma once

// text is the argument from the switch letter C or D on.
void ParseSpecialCommand(char* text);
void InsertSpecialData();
void StoreNextSerial();
