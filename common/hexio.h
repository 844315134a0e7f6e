// Intel HEX files: the reader and the writer of memory images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/image.h"

// The checksum question of the reader is answered with one key from read_key
// (-1 for the end of input); without one, the answer is no.
void SetChecksumAnswerReader(int (*read_key)());

void LoadHexFile(Image* pcl, const char* name);
int ReadHexLine(Image* pcl, FILE* file);
bool HexToBytes(const char* text, uint8_t* buf, int n);
uint8_t RecordSum(int n, uint32_t address, int type);
// Writes the image as an Intel HEX file. A failed write prints
// "<fname> - write error", and an older regular file of that name stays whole;
// the result tells the caller whether the file was written.
bool SaveHexFile(const Image* plist, const char* fname);
