// The switch parser: turns the arguments into the run settings.
#pragma once

// Parses the arguments after the program name. Returns only when every
// argument was valid; ends the process on errors (70) and after the help (0).
void ParseCommandLine(int argc, char** argv);

char* UpperCase(char* text);
void SetFile(int index, const char* name);

extern const char help_hint[];
