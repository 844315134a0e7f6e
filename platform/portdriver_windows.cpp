#include "platform/portdriver.h"

#include <windows.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/port.h"

namespace {

// The DLPortIO interface.
using DlReadFn = UCHAR(WINAPI*)(ULONG port);
using DlWriteFn = VOID(WINAPI*)(ULONG port, UCHAR value);
using DlWriteBufferFn = VOID(WINAPI*)(ULONG port, PUCHAR buffer, ULONG count);
// The InpOut32 interface: ports and values as 16-bit numbers.
using InpFn = SHORT(WINAPI*)(SHORT port);
using OutFn = void(WINAPI*)(SHORT port, SHORT value);

// The functions of a loaded library; null where its interface has none.
struct DriverFunctions {
  DlReadFn dl_read = nullptr;
  DlWriteFn dl_write = nullptr;
  DlWriteBufferFn dl_write_buffer = nullptr;
  InpFn inp = nullptr;
  OutFn out = nullptr;
};

// A port reached through a loaded library; the library is unloaded when the
// port closes.
class DriverPort : public Port {
 public:
  DriverPort(HMODULE module, const DriverFunctions& functions) : module_(module), f_(functions) {}
  ~DriverPort() override { Close(); }
  uint64_t ClockNs() override { return MonotonicClockNs(); }
  void Close() override {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

 protected:
  HMODULE module_;
  DriverFunctions f_;
};

class DlPortIoPort : public DriverPort {
 public:
  using DriverPort::DriverPort;
  uint8_t Read(unsigned port) override { return f_.dl_read(port); }
  void Write(unsigned port, uint8_t value) override { f_.dl_write(port, value); }
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    f_.dl_write_buffer(port, const_cast<PUCHAR>(buffer), count);
  }
};

class InpOutPort : public DriverPort {
 public:
  using DriverPort::DriverPort;
  uint8_t Read(unsigned port) override {
    return static_cast<uint8_t>(f_.inp(static_cast<SHORT>(port)));
  }
  void Write(unsigned port, uint8_t value) override { f_.out(static_cast<SHORT>(port), value); }
  // The interface has no buffer write: the bytes go out one by one.
  void WriteBuffer(unsigned port, const uint8_t* buffer, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) f_.out(static_cast<SHORT>(port), buffer[i]);
  }
};

// One library to try: its file, its interface and the names of its
// functions (null where the interface has none).
struct DriverLibrary {
  const char* file;
  bool dlportio;  // the DLPortIO interface, else InpOut32
  const char* read_name;
  const char* write_name;
  const char* write_buffer_name;
};

const DriverLibrary libraries[] = {
    {
        .file = "dlportio.dll",
        .dlportio = true,
        .read_name = "DlPortReadPortUchar",
        .write_name = "DlPortWritePortUchar",
        .write_buffer_name = "DlPortWritePortBufferUchar",
    },
    {
#ifdef _WIN64
        .file = "inpoutx64.dll",
#else
        .file = "inpout32.dll",
#endif
        .dlportio = false,
        .read_name = "Inp32",
        .write_name = "Out32",
        .write_buffer_name = nullptr,
    },
};

// Looks up one function; on failure adds its name to what went wrong.
bool Find(HMODULE module, const char* name, void** function, std::string* missing) {
  *function = reinterpret_cast<void*>(GetProcAddress(module, name));
  if (*function) return true;
  *missing += (missing->empty() ? "lacks " : ", ") + std::string(name);
  return false;
}

// Where the library's functions go.
void** ReadSlot(const DriverLibrary& library, DriverFunctions* f) {
  return library.dlportio ? reinterpret_cast<void**>(&f->dl_read)
                          : reinterpret_cast<void**>(&f->inp);
}
void** WriteSlot(const DriverLibrary& library, DriverFunctions* f) {
  return library.dlportio ? reinterpret_cast<void**>(&f->dl_write)
                          : reinterpret_cast<void**>(&f->out);
}

std::unique_ptr<Port> Load(const DriverLibrary& library, std::string* problem) {
  // Beside kestrel.exe or in the system folder, never in the current folder,
  // which may hold anybody's files.
  const HMODULE module = LoadLibraryExA(
      library.file, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    *problem = GetLastError() == ERROR_MOD_NOT_FOUND ? "not found" : "does not load";
    return nullptr;
  }
  DriverFunctions f;
  bool whole = Find(module, library.read_name, ReadSlot(library, &f), problem);
  whole = Find(module, library.write_name, WriteSlot(library, &f), problem) && whole;
  if (library.write_buffer_name) {
    whole = Find(module, library.write_buffer_name, reinterpret_cast<void**>(&f.dl_write_buffer),
                 problem) &&
            whole;
  }
  if (!whole) {
    FreeLibrary(module);
    return nullptr;
  }
  if (library.dlportio) return std::make_unique<DlPortIoPort>(module, f);
  return std::make_unique<InpOutPort>(module, f);
}

}  // namespace

std::unique_ptr<Port> PortDriverOpen(const char** file, std::string* tried) {
  for (const DriverLibrary& library : libraries) {
    std::string problem;
    if (std::unique_ptr<Port> port = Load(library, &problem)) {
      *file = library.file;
      return port;
    }
    *tried += (tried->empty() ? "" : ", ") + std::string(library.file) + " " + problem;
  }
  return nullptr;
}
