#include "platform/portdriver.h"

#include <windows.h>

#include <cstdint>

#include "platform/port.h"

namespace {

// The DLPortIO interface.
using DlReadFn = UCHAR(WINAPI*)(ULONG port);
using DlWriteFn = VOID(WINAPI*)(ULONG port, UCHAR value);
using DlWriteBufferFn = VOID(WINAPI*)(ULONG port, PUCHAR buffer, ULONG count);
// The InpOut32 interface: ports and values as 16-bit numbers.
using InpFn = SHORT(WINAPI*)(SHORT port);
using OutFn = void(WINAPI*)(SHORT port, SHORT value);

HMODULE driver = nullptr;
DlReadFn dl_read = nullptr;
DlWriteFn dl_write = nullptr;
DlWriteBufferFn dl_write_buffer = nullptr;
InpFn inp = nullptr;
OutFn out = nullptr;

uint8_t DlRead(unsigned port) { return dl_read(port); }
void DlWrite(unsigned port, uint8_t value) { dl_write(port, value); }
void DlWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  dl_write_buffer(port, const_cast<PUCHAR>(buffer), count);
}

uint8_t InpRead(unsigned port) { return static_cast<uint8_t>(inp(static_cast<SHORT>(port))); }
void InpWrite(unsigned port, uint8_t value) { out(static_cast<SHORT>(port), value); }
// The interface has no buffer write: the bytes go out one by one.
void InpWriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) {
  for (unsigned i = 0; i < count; ++i) out(static_cast<SHORT>(port), buffer[i]);
}

void DriverClose() {
  FreeLibrary(driver);
  driver = nullptr;
}

const PortBackend dlportio_backend = {DlRead, DlWrite, DlWriteBuffer, MonotonicClockNs,
                                      DriverClose};
const PortBackend inpout_backend = {InpRead, InpWrite, InpWriteBuffer, MonotonicClockNs,
                                    DriverClose};

// One library to try: its file, its functions (null where the interface has
// none) and the backend that calls them.
struct DriverLibrary {
  const char* file;
  const char* read_name;
  const char* write_name;
  const char* write_buffer_name;
  void** read;
  void** write;
  void** write_buffer;
  const PortBackend* backend;
};

const DriverLibrary libraries[] = {
    {
        .file = "dlportio.dll",
        .read_name = "DlPortReadPortUchar",
        .write_name = "DlPortWritePortUchar",
        .write_buffer_name = "DlPortWritePortBufferUchar",
        .read = reinterpret_cast<void**>(&dl_read),
        .write = reinterpret_cast<void**>(&dl_write),
        .write_buffer = reinterpret_cast<void**>(&dl_write_buffer),
        .backend = &dlportio_backend,
    },
    {
#ifdef _WIN64
        .file = "inpoutx64.dll",
#else
        .file = "inpout32.dll",
#endif
        .read_name = "Inp32",
        .write_name = "Out32",
        .write_buffer_name = nullptr,
        .read = reinterpret_cast<void**>(&inp),
        .write = reinterpret_cast<void**>(&out),
        .write_buffer = nullptr,
        .backend = &inpout_backend,
    },
};

// Looks up one function; on failure adds its name to what went wrong.
bool Find(HMODULE module, const char* name, void** function, std::string* missing) {
  *function = reinterpret_cast<void*>(GetProcAddress(module, name));
  if (*function) return true;
  *missing += (missing->empty() ? "lacks " : ", ") + std::string(name);
  return false;
}

bool Load(const DriverLibrary& library, std::string* problem) {
  // Beside kestrel.exe or in the system folder, never in the current folder,
  // which may hold anybody's files.
  const HMODULE module = LoadLibraryExA(
      library.file, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    *problem = GetLastError() == ERROR_MOD_NOT_FOUND ? "not found" : "does not load";
    return false;
  }
  bool whole = Find(module, library.read_name, library.read, problem);
  whole = Find(module, library.write_name, library.write, problem) && whole;
  if (library.write_buffer_name) {
    whole = Find(module, library.write_buffer_name, library.write_buffer, problem) && whole;
  }
  if (!whole) {
    FreeLibrary(module);
    return false;
  }
  driver = module;
  return true;
}

}  // namespace

const PortBackend* PortDriverOpen(const char** file, std::string* tried) {
  for (const DriverLibrary& library : libraries) {
    std::string problem;
    if (Load(library, &problem)) {
      *file = library.file;
      return library.backend;
    }
    *tried += (tried->empty() ? "" : ", ") + std::string(library.file) + " " + problem;
  }
  return nullptr;
}
