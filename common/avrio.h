// Memory-wide operations: program, read, blank check and verify.
#pragma once

#include <cstdint>

#include "common/image.h"
#include "common/progress.h"

void Program(int memory, Image* image);
void Read(int memory, Image* image);
int BlankCheck(int flags);
bool Verify(int memory, Image* image);
// Counts each location read on progress.
bool IsBlank(int32_t from, int32_t to, Progress* progress);
