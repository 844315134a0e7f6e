// Intel HEX files: the reader and the writer of memory images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/codelist.h"

// The checksum question of the reader is answered with one key from read_key
// (-1 for the end of input); without one, the answer is no.
void SetChecksumAnswerReader(int (*read_key)());

void LoadHexFile(CodeList* pcl, const char* name);
int ReadHexLine(CodeList* pcl, FILE* file);
bool HexToBytes(const char* text, uint8_t* buf, int n);
uint8_t RecordSum(int n, uint32_t address, int type);
void SaveHexFile(CodeList* plist, const char* fname);
