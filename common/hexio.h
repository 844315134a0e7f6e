// Intel HEX files: the reader and the writer of memory images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/image.h"

// Reads the Intel HEX file into pcl, in address order. A line whose checksum
// fails asks whether to ignore all such errors; the answer is one key from
// read_key (-1 for the end of input), and without one it is no.
void LoadHexFile(Image* pcl, const char* name, int (*read_key)() = nullptr);
bool HexToBytes(const char* text, uint8_t* buf, int n);
uint8_t RecordSum(int n, uint32_t address, int type);
// Writes the image as an Intel HEX file. A failed write prints
// "<fname> - write error", and an older regular file of that name stays whole;
// the result tells the caller whether the file was written.
bool SaveHexFile(const Image* plist, const char* fname);
