// The erase counter in the last two bytes of the code memory, and keeping the
// data memory across an erase.
#pragma once

#include "common/codelist.h"

void ReadEraseCounter();
void SaveDataMemory(CodeList* saved_data);
void SaveDataMemoryToFile(CodeList* saved_data);
void RestoreDataMemory(CodeList* saved_data);
void WriteEraseCounter();
