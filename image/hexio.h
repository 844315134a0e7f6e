// Intel HEX files: the reader and the writer of memory images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/image.h"

// What becomes of a line whose checksum is wrong.
enum BadChecksums : uint8_t {
  CHECKSUMS_ASK,        // the question, answered by one key
  CHECKSUMS_ACCEPT,     // taken, with a note at the file's first such line
  CHECKSUMS_REFUSE,     // the run ends
  CHECKSUMS_NO_ANSWER,  // the run ends: there is no terminal to ask on
};

// Reads the Intel HEX file into pcl, in address order. A line whose checksum
// fails is handled by policy; the question asks whether to ignore all such
// errors of the file, and its answer is one key from read_key (-1 for the end
// of input), and without one it is no.
void LoadHexFile(Image* pcl, const char* name, int (*read_key)() = nullptr,
                 BadChecksums policy = CHECKSUMS_ASK);
bool HexToBytes(const char* text, uint8_t* buf, int n);
uint8_t RecordSum(int n, uint32_t address, int type);
// Writes the image as an Intel HEX file. A failed write prints
// "<fname> - write error", and an older regular file of that name stays whole;
// the result tells the caller whether the file was written.
bool SaveHexFile(const Image* plist, const char* fname);
// Whether SaveHexFile could create or replace the file: tried with a
// temporary file beside it, which is removed. errno tells why not.
bool CanSaveHexFile(const char* fname);
