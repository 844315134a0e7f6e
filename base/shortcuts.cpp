// The fatal shortcuts: the messages that several modules end a run with. They
// live apart from Fatal so that a harness with a Fatal of its own (the fuzz
// targets) links them as they are.
#include "base/messages.h"

RunError OutOfMemoryError() { return {EXIT_MEMORY, "Can't allocate memory\n"}; }

void CantFit(const char* file, const char* memory_title, const std::string& hint) {
  Fatal(EXIT_FILE, "Can't fit %s in %s\n%s", file, memory_title, hint.c_str());
}

void FileNameRequired(char letter) { Fatal(EXIT_SETTINGS, "File name required for -%c\n", letter); }

void ValueRequired(const char* text) {
  Fatal(EXIT_SETTINGS, "Value required for switch '%s'\n", text);
}
