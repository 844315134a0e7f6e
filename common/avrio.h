// Memory-wide operations: program, read, blank check and verify.
#pragma once

#include <cstdint>

#include "common/codelist.h"
#include "common/progress.h"

void Program(int memory, CodeList* image);
void Read(int memory, CodeList* image);
int BlankCheck(int flags);
bool Verify(int memory, CodeList* image);
// Counts each location read on progress.
bool IsBlank(int32_t from, int32_t to, Progress* progress);
