// Intel HEX files: the reader and the writer of memory images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/codelist.h"

void LoadHexFile(CodeList* pcl, const char* name);
int ReadHexLine(CodeList* pcl, FILE* file);
bool HexToBytes(const char* text, uint8_t* buf, int n);
uint8_t RecordSum(int n, uint32_t address, int type);
void SaveHexFile(CodeList* plist, const char* fname);
