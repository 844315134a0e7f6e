// Windows port access through a port driver library loaded at run time: the
// DLPortIO interface (dlportio.dll), else the InpOut32 interface (inpout32.dll,
// or inpoutx64.dll in a 64-bit process), found beside kestrel.exe or in the
// system folder. kestrel ships no driver.
#pragma once

#include <memory>
#include <string>

#include "platform/port.h"

// Loads the first library that offers its interface whole and gives the
// port that calls it, with *file naming the library; its close unloads the
// library. Gives null when none does; tried then lists each library with
// what went wrong ("dlportio.dll not found, ..."), for the message that asks
// for a driver.
std::unique_ptr<Port> PortDriverOpen(const char** file, std::string* tried);
