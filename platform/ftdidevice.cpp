// The FTDI chip through libftdi1: the only file that calls it.
#include <ftdi.h>

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "platform/ftdi.h"

namespace {

// Pin states per round trip: a few milliseconds of states at the fastest
// rate, so that a failing transfer is noticed soon; whole USB packets of
// samples (PacketData).
constexpr unsigned FULL_SPEED_CHUNK = 66 * 62;
constexpr unsigned HIGH_SPEED_CHUNK = 32 * 510;
constexpr unsigned char LATENCY_MS = 1;  // the latency timer: samples come back soonest
// libftdi multiplies the baud rate by 4 in bit-bang mode.
constexpr unsigned BITBANG_BAUD_FACTOR = 4;
// The lines that follow the modem-control state out of bit-bang mode.
constexpr int DTR_LINE = 4;
constexpr int RTS_LINE = 2;

// What to do when a chip was found but cannot be opened, by libftdi's code.
const char* OpenAdvice(int code) {
  switch (code) {
    case -4:
      return "Permission denied? Install the udev rule that the README gives "
             "(/etc/udev/rules.d/60-kestrel-ftdi.rules), then plug the chip in again, or run as "
             "root.\n";
    case -5:
      return "The kernel's serial driver (ftdi_sio) holds the chip and could not be detached: "
             "close the program that uses its serial port, or unload the driver "
             "(rmmod ftdi_sio).\n";
    default:
      return "";
  }
}

// Sets the modem-control state that drives RST's pin out of bit-bang mode,
// so that the pin stays at its level in levels: DTR# and RTS# are the
// inverse of DTR and RTS. The other lines need nothing, or cannot be held.
int HoldResetLevel(ftdi_context* context, int rst_line, uint8_t levels) {
  if (rst_line != DTR_LINE && rst_line != RTS_LINE) return 0;
  const int asserted = (levels >> rst_line & 1) ? 0 : 1;
  return rst_line == DTR_LINE ? ftdi_setdtr(context, asserted) : ftdi_setrts(context, asserted);
}

bool HighSpeedProduct(uint16_t vendor, uint16_t product) {
  for (const FtdiProduct& p : ftdi_products) {
    if (p.vendor == vendor && p.product == product) return p.high_speed;
  }
  return false;
}

}  // namespace

bool FtdiSupported() { return true; }

FtdiDevice::~FtdiDevice() { static_cast<void>(Release(0)); }

void FtdiDevice::Fail(const char* what) {
  lost_ = true;
  Fatal(EXIT_SETTINGS, "FTDI chip %s: %s failed: %s\n", name_.c_str(), what,
        ftdi_get_error_string(context_));
}

void FtdiDevice::Open(const FtdiSelection& selection) {
  context_ = ftdi_new();
  if (!context_) Fatal(EXIT_SETTINGS, "Can't start USB access for FTDI chips (libftdi1)\n");
  name_ = selection.text.empty() ? "(the first found)" : selection.text;
  if (ftdi_set_interface(context_, static_cast<ftdi_interface>(INTERFACE_A + selection.channel))) {
    Fail("choosing the channel");
  }
  switch (selection.kind) {
    case FtdiSelection::FIRST:
      OpenFirst();
      break;
    case FtdiSelection::SERIAL:
      OpenSerial(selection.text);
      break;
    case FtdiSelection::DESCRIPTION:
      OpenDescription(selection.text);
      break;
  }
  chunk_ = high_speed_ ? HIGH_SPEED_CHUNK : FULL_SPEED_CHUNK;
}

std::vector<FtdiFound> FtdiDevice::Find(const char* serial) {
  std::vector<FtdiFound> found;
  for (const FtdiProduct& product : ftdi_products) {
    ftdi_device_list* list = nullptr;
    if (ftdi_usb_find_all(context_, &list, product.vendor, product.product) < 0) {
      Fail("looking for chips");
    }
    unsigned index = 0;
    int unread = 0;  // why a serial number looked for could not be read
    for (ftdi_device_list* entry = list; entry && !unread; entry = entry->next, ++index) {
      char description[128] = "", serial_text[128] = "";
      // A chip whose strings cannot be read is still listed, without them;
      // but where a serial number is looked for, not reading it is an error.
      const int code = ftdi_usb_get_strings(context_, entry->dev, nullptr, 0, description,
                                            sizeof description, serial_text, sizeof serial_text);
      if (serial && code < 0) {
        unread = code;
        break;
      }
      if (serial && strcmp(serial, serial_text) != 0) continue;
      found.push_back({product.vendor, product.product, index, description, serial_text});
    }
    ftdi_list_free(&list);
    if (unread) {
      Fatal(EXIT_SETTINGS, "Can't read the serial number of FTDI chip i:0x%04x:0x%04x:%u: %s\n%s",
            product.vendor, product.product, index, ftdi_get_error_string(context_),
            OpenAdvice(unread));
    }
  }
  return found;
}

void FtdiDevice::OpenFound(const FtdiFound& found) {
  name_ = FtdiFoundName(found);
  high_speed_ = HighSpeedProduct(found.vendor, found.product);
  const int code = ftdi_usb_open_desc_index(context_, found.vendor, found.product, nullptr, nullptr,
                                            found.index);
  if (code < 0) {
    Fatal(EXIT_SETTINGS, "Can't open FTDI chip %s: %s\n%s", name_.c_str(),
          ftdi_get_error_string(context_), OpenAdvice(code));
  }
}

void FtdiDevice::OpenFirst() {
  const std::vector<FtdiFound> found = Find(nullptr);
  if (found.empty()) {
    Fatal(EXIT_SETTINGS,
          "No FTDI chip found (looked for 0403:6001, 0403:6010, 0403:6011, 0403:6014 and "
          "0403:6015): is it plugged in?\n");
  }
  if (found.size() > 1) Fatal(EXIT_SETTINGS, "%s", FtdiChoiceText(found).c_str());
  OpenFound(found[0]);
}

void FtdiDevice::OpenSerial(const std::string& serial) {
  const std::vector<FtdiFound> found = Find(serial.c_str());
  if (found.empty())
    Fatal(EXIT_SETTINGS, "No FTDI chip with serial number %s found\n", serial.c_str());
  if (found.size() > 1) Fatal(EXIT_SETTINGS, "%s", FtdiChoiceText(found).c_str());
  OpenFound(found[0]);
}

void FtdiDevice::OpenDescription(const std::string& text) {
  const int code = ftdi_usb_open_string(context_, text.c_str());
  if (code == -3) {
    Fatal(EXIT_SETTINGS, "No FTDI chip found as %s\n%s", text.c_str(), FtdiOctalNote(text).c_str());
  }
  if (code < 0) {
    Fatal(EXIT_SETTINGS, "Can't open FTDI chip %s: %s\n%s", text.c_str(),
          ftdi_get_error_string(context_), OpenAdvice(code));
  }
  high_speed_ =
      context_->type == TYPE_2232H || context_->type == TYPE_4232H || context_->type == TYPE_232H;
}

void FtdiDevice::Configure(uint8_t output_mask, uint8_t levels, unsigned rate) {
  if (ftdi_set_latency_timer(context_, LATENCY_MS) < 0) Fail("setting the latency timer");
  if (ftdi_set_bitmode(context_, output_mask, BITMODE_SYNCBB) < 0)
    Fail("synchronous bit-bang mode");
  bitbang_ = true;
  const unsigned baud = FtdiBaudForRate(rate, BITBANG_BAUD_FACTOR);
  if (ftdi_set_baudrate(context_, static_cast<int>(baud)) < 0) Fail("setting the bit-bang clock");
  rate_ = FtdiRateForBaud(baud, BITBANG_BAUD_FACTOR);
  if (ftdi_tcioflush(context_) < 0) Fail("emptying the buffers");
  uint8_t sample;
  Exchange(&levels, &sample, 1);
}

void FtdiDevice::Lost(const char* what, const char* how) {
  lost_ = true;
  Fatal(EXIT_SETTINGS, "FTDI chip %s: %s %s: was it unplugged?\n", name_.c_str(), what, how);
}

void FtdiDevice::Exchange(const uint8_t* out, uint8_t* samples, unsigned count) {
  for (unsigned done = 0; done < count;) {
    const int n = static_cast<int>(count - done < chunk_ ? count - done : chunk_);
    // The read goes first, so that the chip's buffer of samples drains while
    // the states stream in: the two transfers together are one round trip.
    ftdi_transfer_control* read = ftdi_read_data_submit(context_, samples + done, n);
    if (!read) Lost("reading the pins", "could not start");
    ftdi_transfer_control* write =
        ftdi_write_data_submit(context_, const_cast<uint8_t*>(out + done), n);
    // A read whose states were not written is called off before the run ends.
    if (!write || ftdi_transfer_data_done(write) != n) {
      timeval wait = {0, 100000};
      ftdi_transfer_data_cancel(read, &wait);
      Lost("writing pin states", write ? "failed" : "could not start");
    }
    if (ftdi_transfer_data_done(read) != n) Lost("reading the pins", "failed");
    done += static_cast<unsigned>(n);
  }
}

bool FtdiDevice::Release(uint8_t levels) {
  if (!context_) return true;
  ftdi_context* context = context_;
  context_ = nullptr;
  // A chip that stopped answering is only closed: its failure has been told,
  // and its lines were not handed back.
  bool released = !lost_;
  if (bitbang_ && !lost_) {
    // The released levels first, so that RST is inactive before the lines
    // take their serial-port functions.
    if (ftdi_write_data(context, &levels, 1) != 1 ||
        HoldResetLevel(context, rst_line_, levels) < 0 ||
        ftdi_set_bitmode(context, 0, BITMODE_RESET) < 0) {
      printf("FTDI chip %s: releasing the lines failed: %s\n", name_.c_str(),
             ftdi_get_error_string(context));
      released = false;
    }
  }
  bitbang_ = false;
  lost_ = false;
  ftdi_usb_close(context);
  ftdi_free(context);
  return released;
}
