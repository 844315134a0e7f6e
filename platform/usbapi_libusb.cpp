// The USB access of the Linux build: libusb-1.0, linked. The only file that
// includes its header.
#include <libusb.h>

#include "platform/usbapi.h"

static_assert(sizeof(libusb_device_descriptor) == sizeof(UsbDeviceDescriptor));
static_assert(int{LIBUSB_ERROR_ACCESS} == USB_ERROR_ACCESS &&
              int{LIBUSB_ERROR_NO_DEVICE} == USB_ERROR_NO_DEVICE &&
              int{LIBUSB_ERROR_TIMEOUT} == USB_ERROR_TIMEOUT &&
              int{LIBUSB_ERROR_PIPE} == USB_ERROR_PIPE);

namespace {

int GetDeviceDescriptor(libusb_device* device, UsbDeviceDescriptor* descriptor) {
  return libusb_get_device_descriptor(device,
                                      reinterpret_cast<libusb_device_descriptor*>(descriptor));
}

ptrdiff_t GetDeviceList(libusb_context* context, libusb_device*** list) {
  return libusb_get_device_list(context, list);
}

const char* StrError(int code) { return libusb_strerror(code); }

const UsbApi libusb_api = {
    .init = libusb_init,
    .exit = libusb_exit,
    .get_device_list = GetDeviceList,
    .free_device_list = libusb_free_device_list,
    .get_device_descriptor = GetDeviceDescriptor,
    .get_bus_number = libusb_get_bus_number,
    .get_device_address = libusb_get_device_address,
    .open = libusb_open,
    .close = libusb_close,
    .get_string_descriptor_ascii = libusb_get_string_descriptor_ascii,
    .control_transfer = libusb_control_transfer,
    .strerror = StrError,
};

}  // namespace

void* LoadUsbApi(UsbApi* api) {
  *api = libusb_api;
  return nullptr;
}

void UnloadUsbApi(void*) {}
