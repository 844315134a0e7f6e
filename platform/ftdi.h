// USB chips of FTDI in synchronous bit-bang mode: which chip to open, and the
// one class through which kestrel touches it. The eight data lines D0..D7 are
// driven or read as one byte; each byte written first samples the pins, then
// drives the outputs, so the samples come back one byte behind the writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The chips looked for when no device is named, by USB vendor and product ID.
struct FtdiProduct {
  uint16_t vendor;
  uint16_t product;
  const char* name;
  bool high_speed;  // a USB 2.0 high-speed chip: 125 us frames, large buffers
};
constexpr int FTDI_PRODUCTS = 5;
extern const FtdiProduct ftdi_products[FTDI_PRODUCTS];

// What --ftdi=DEVICE names: the first chip found (no DEVICE), one of libftdi's
// description strings (d:BUS/ADDR, i:VID:PID, i:VID:PID:INDEX,
// s:VID:PID:SERIAL), or a bare serial number. "@A".."@D" at the end chooses
// the channel of a two- or four-channel chip; channel A otherwise.
struct FtdiSelection {
  enum Kind { FIRST, DESCRIPTION, SERIAL } kind = FIRST;
  std::string text;  // the description string or the serial number
  int channel = 0;   // 0 = A .. 3 = D
};

// Reads the DEVICE text of --ftdi (empty for --ftdi alone). Returns false with
// error set to what is wrong with it.
bool ParseFtdiDevice(const std::string& device, FtdiSelection* selection, std::string* error);

// One chip found on the bus.
struct FtdiFound {
  uint16_t vendor;
  uint16_t product;
  unsigned index;  // among the chips of this vendor and product ID
  std::string description;
  std::string serial;
};

// The refusal when several chips are found and none is named: one line per
// chip, and how to name one. The chips' own strings are shown as file names
// in messages are (SafeText): a chip cannot send control sequences to the
// terminal.
std::string FtdiChoiceText(const std::vector<FtdiFound>& found);

// For an i: or s: text that finds no chip: where its vendor or product ID has
// a leading 0 (read as octal, as C writes numbers), how to write it in hex;
// else empty.
std::string FtdiOctalNote(const std::string& text);

// How messages name a chip that was found: i:VID:PID:INDEX and its serial
// number, shown safely.
std::string FtdiFoundName(const FtdiFound& found);

// True when this build has libftdi1. Without it, FtdiDevice::Open ends the run
// with exit code 70 and a message that says the build has no FTDI support.
bool FtdiSupported();

// The pin-state rate of synchronous bit-bang is 16 times the chip's baud
// rate (FTDI's application notes); factor is what the library makes of the
// baud value it is given in bit-bang mode: libftdi multiplies it by 4, FTDI's
// D2XX takes it as it is. The nearest baud value that does not make the
// states faster than rate per second, within the baud-rate generator's range
// (184 to 3000000 baud at the chip), and the rate of a baud value.
unsigned FtdiBaudForRate(unsigned rate, unsigned factor);
unsigned FtdiRateForBaud(unsigned baud, unsigned factor);

struct ftdi_context;

// One opened FTDI chip (channel) in synchronous bit-bang mode. Every failure
// ends the run with exit code 70 and a message that names the chip and the
// USB error. The destructor releases the chip: lines back to inputs, the
// bit-bang mode reset, the device closed.
class FtdiDevice {
 public:
  FtdiDevice() = default;
  ~FtdiDevice();
  FtdiDevice(const FtdiDevice&) = delete;
  FtdiDevice& operator=(const FtdiDevice&) = delete;

  // Finds and opens the chip the selection names.
  void Open(const FtdiSelection& selection);
  // Synchronous bit-bang with the lines in output_mask driven, the pins at
  // levels, states at most rate per second (FtdiBaudForRate).
  void Configure(uint8_t output_mask, uint8_t levels, unsigned rate);
  // Drives count pin states and returns, in samples, the pins as each state
  // found them (samples[0] is the pins before out[0]). Up to Chunk() states
  // are one round trip: the read of the samples and the write of the states
  // run at once, so the chip's buffers never fill.
  void Exchange(const uint8_t* out, uint8_t* samples, unsigned count);
  // Drives levels once more (the released pins), then hands every line back
  // as an input and closes the chip. Does nothing when nothing is open. A
  // failure is printed, never raised (the destructor calls it too); false
  // when the lines were not released: that failed, or the chip had stopped
  // answering before. Out of bit-bang mode the chip drives DTR# (line 4) and
  // RTS# (line 2) from its modem-control state: where RST is on one of them
  // (SetResetLine), that state is set first so that the pin stays at RST's
  // released level in levels.
  [[nodiscard]] bool Release(uint8_t levels);
  // The line of RST, for Release; -1 (the default) for none.
  void SetResetLine(int line) { rst_line_ = line; }

  bool IsOpen() const { return context_ != nullptr; }
  // A transfer or a setting failed: the chip no longer answers.
  bool Failed() const { return lost_; }
  bool HighSpeed() const { return high_speed_; }
  const std::string& Name() const { return name_; }
  unsigned Chunk() const { return chunk_; }
  // The samples that a USB packet brings (64 or 512 bytes less the chip's two
  // status bytes). The chip sends a packet once it is full, and what is left
  // only when its latency timer runs out (FTDI's AN232B-04): an exchange of
  // whole packets comes back without that wait. Chunk() is whole packets.
  unsigned PacketData() const { return high_speed_ ? 510 : 62; }

 private:
  // End the run; the chip is then only closed by Release.
  [[noreturn]] void Fail(const char* what);
  [[noreturn]] void Lost(const char* what, const char* how);
  void OpenFirst();
  void OpenSerial(const std::string& serial);
  void OpenDescription(const std::string& text);
  std::vector<FtdiFound> Find(const char* serial);
  void OpenFound(const FtdiFound& found);

  ftdi_context* context_ = nullptr;
  std::string name_;  // shown in messages
  bool high_speed_ = false;
  bool bitbang_ = false;  // the bit-bang mode is on
  bool lost_ = false;     // a transfer or setting failed
  unsigned rate_ = 0;
  int rst_line_ = -1;
  unsigned chunk_ = 4096;  // pin states per round trip
};
