// The USB access of the Windows build: libusb-1.0.dll, loaded at run time
// from kestrel.exe's folder or the system folder, never from the current
// folder or the PATH.
#include <windows.h>

#include <cstring>
#include <string>

#include "base/messages.h"
#include "platform/usbapi.h"

namespace {

// Each function by name, and where it goes.
struct UsbFunction {
  const char* name;
  size_t offset;
};
const UsbFunction usb_functions[] = {
    {"libusb_init", offsetof(UsbApi, init)},
    {"libusb_exit", offsetof(UsbApi, exit)},
    {"libusb_get_device_list", offsetof(UsbApi, get_device_list)},
    {"libusb_free_device_list", offsetof(UsbApi, free_device_list)},
    {"libusb_get_device_descriptor", offsetof(UsbApi, get_device_descriptor)},
    {"libusb_get_bus_number", offsetof(UsbApi, get_bus_number)},
    {"libusb_get_device_address", offsetof(UsbApi, get_device_address)},
    {"libusb_open", offsetof(UsbApi, open)},
    {"libusb_close", offsetof(UsbApi, close)},
    {"libusb_get_string_descriptor_ascii", offsetof(UsbApi, get_string_descriptor_ascii)},
    {"libusb_control_transfer", offsetof(UsbApi, control_transfer)},
    {"libusb_strerror", offsetof(UsbApi, strerror)},
};

}  // namespace

void* LoadUsbApi(UsbApi* api) {
  const HMODULE module =
      LoadLibraryExA("libusb-1.0.dll", nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    Fatal(EXIT_SETTINGS,
          "Can't load libusb-1.0.dll (%s): put the libusb-1.0.dll of libusb's Windows release "
          "(https://libusb.info) beside kestrel.exe. The USBasp also needs the WinUSB driver: "
          "the stock firmware gets it with Zadig (https://zadig.akeo.ie), a firmware with its "
          "own WinUSB descriptors brings it along\n",
          GetLastError() == ERROR_MOD_NOT_FOUND ? "not found" : "does not load");
  }
  std::string missing;
  for (const UsbFunction& function : usb_functions) {
    void* address = reinterpret_cast<void*>(GetProcAddress(module, function.name));
    if (!address) missing += (missing.empty() ? "" : ", ") + std::string(function.name);
    memcpy(reinterpret_cast<char*>(api) + function.offset, &address, sizeof address);
  }
  if (!missing.empty()) {
    FreeLibrary(module);
    Fatal(EXIT_SETTINGS, "libusb-1.0.dll lacks %s: put a newer libusb-1.0.dll beside kestrel.exe\n",
          missing.c_str());
  }
  return module;
}

void UnloadUsbApi(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}
