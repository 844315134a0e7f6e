#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

// Why a preloaded stand-in does not answer a library function: "" where the
// function comes from the library whose file name holds stand_in, else what
// answers it instead. In-process tests skip with it rather than reach a real
// device through the real library.
inline std::string StandInMissing(void* function, const char* name, const char* stand_in) {
  Dl_info info;
  if (!dladdr(function, &info) || !info.dli_fname) return std::string(name) + " is in no library";
  if (!strstr(info.dli_fname, stand_in)) {
    return std::string(name) + " comes from " + info.dli_fname;
  }
  return "";
}
