// The few functions of libusb-1.0 that the USBasp access calls, as a table:
// the Linux build fills it with the library it links, the Windows build with
// libusb-1.0.dll loaded at run time. The types and codes are declared here,
// as the library defines them, so that neither the Windows build nor the
// stand-ins need its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#define KESTREL_USB_CALL __stdcall  // libusb's calling convention on Windows
#else
#define KESTREL_USB_CALL
#endif

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// The standard device descriptor, 18 bytes.
struct UsbDeviceDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass;
  uint8_t bDeviceSubClass;
  uint8_t bDeviceProtocol;
  uint8_t bMaxPacketSize0;
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint8_t iManufacturer;
  uint8_t iProduct;
  uint8_t iSerialNumber;
  uint8_t bNumConfigurations;
};
static_assert(sizeof(UsbDeviceDescriptor) == 18);

// libusb's error codes that the messages tell apart.
enum UsbError : int {
  USB_SUCCESS = 0,
  USB_ERROR_IO = -1,
  USB_ERROR_INVALID_PARAM = -2,
  USB_ERROR_ACCESS = -3,
  USB_ERROR_NO_DEVICE = -4,
  USB_ERROR_NOT_FOUND = -5,
  USB_ERROR_BUSY = -6,
  USB_ERROR_TIMEOUT = -7,
  USB_ERROR_PIPE = -9,
  USB_ERROR_NOT_SUPPORTED = -12,
};

struct UsbApi {
  int(KESTREL_USB_CALL* init)(libusb_context** context);
  void(KESTREL_USB_CALL* exit)(libusb_context* context);
  ptrdiff_t(KESTREL_USB_CALL* get_device_list)(libusb_context* context, libusb_device*** list);
  void(KESTREL_USB_CALL* free_device_list)(libusb_device** list, int unref);
  int(KESTREL_USB_CALL* get_device_descriptor)(libusb_device* device,
                                               UsbDeviceDescriptor* descriptor);
  uint8_t(KESTREL_USB_CALL* get_bus_number)(libusb_device* device);
  uint8_t(KESTREL_USB_CALL* get_device_address)(libusb_device* device);
  int(KESTREL_USB_CALL* open)(libusb_device* device, libusb_device_handle** handle);
  void(KESTREL_USB_CALL* close)(libusb_device_handle* handle);
  int(KESTREL_USB_CALL* get_string_descriptor_ascii)(libusb_device_handle* handle, uint8_t index,
                                                     unsigned char* data, int length);
  int(KESTREL_USB_CALL* control_transfer)(libusb_device_handle* handle, uint8_t request_type,
                                          uint8_t request, uint16_t value, uint16_t index,
                                          unsigned char* data, uint16_t length,
                                          unsigned int timeout_ms);
  const char*(KESTREL_USB_CALL* strerror)(int code);
};

// Fills api with the library's functions and returns what to hand to
// UnloadUsbApi (null where the library is linked); ends the run with exit
// code 70 and what to install where the library cannot be had.
void* LoadUsbApi(UsbApi* api);
void UnloadUsbApi(void* library);
