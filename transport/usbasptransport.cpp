#include "transport/usbasptransport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "platform/clock.h"

const UsbaspSck usbasp_scks[USBASP_SCKS] = {
    {.code = 13, .hz = 3000000, .hardware = true}, {.code = 12, .hz = 1500000, .hardware = true},
    {.code = 11, .hz = 750000, .hardware = true},  {.code = 10, .hz = 375000, .hardware = true},
    {.code = 9, .hz = 187500, .hardware = true},   {.code = 8, .hz = 93750, .hardware = true},
    {.code = 7, .hz = 32000, .hardware = false},   {.code = 6, .hz = 16000, .hardware = false},
    {.code = 5, .hz = 8000, .hardware = false},    {.code = 4, .hz = 4000, .hardware = false},
    {.code = 3, .hz = 2000, .hardware = false},    {.code = 2, .hz = 1000, .hardware = false},
    {.code = 1, .hz = 500, .hardware = false},
};

namespace {

const uint8_t no_params[4] = {0, 0, 0, 0};

// The least time on a low-speed bus (1.5 Mbit/s) between the last bit of
// one TRANSMIT's frame on SCK and the first bit of the next one's: the
// firmware clocks the frame only once the SETUP packet is in, and its reply
// holds what MISO answered, so there pass at least the reply's IN data
// packet (66 bits with SYNC, PID, CRC16 and EOP) and its ACK (18), the
// status stage (OUT token 34, empty DATA1 34, ACK 18) and the next SETUP
// stage (token 34, 8-byte DATA0 98, ACK 18): 320 bit times, without the
// gaps between packets. A wait right after a TRANSMIT is that much shorter.
constexpr uint64_t BUS_GAP_NS = 320ull * 1000000000 / 1500000;

}  // namespace

unsigned UsbaspBoardMhz(const uint8_t* capabilities, unsigned length) {
  static const unsigned crystals[4] = {12, 16, 18, 20};
  return length >= 2 ? crystals[capabilities[1] & 3] : 12;
}

unsigned UsbaspSckHz(const UsbaspSck& sck, unsigned board_mhz) {
  return sck.hardware ? static_cast<unsigned>(uint64_t(sck.hz) * board_mhz / 12) : sck.hz;
}

const UsbaspSck* UsbaspChooseSck(unsigned osc_khz, unsigned board_mhz) {
  for (const UsbaspSck& sck : usbasp_scks) {
    if (uint64_t(UsbaspSckHz(sck, board_mhz)) * 16 < uint64_t(osc_khz) * 1000) return &sck;
  }
  return nullptr;
}

UsbaspTransport::UsbaspTransport(const std::string& serial, unsigned osc_khz)
    : serial_(serial), osc_khz_(osc_khz) {
  if (osc_khz == 0) {
    Fatal(EXIT_SETTINGS,
          "-o0 can't be used with --usbasp: the USBasp does not generate the "
          "chip's clock\n");
  }
}

// Also after an On that failed half way: the board hands the lines back.
UsbaspTransport::~UsbaspTransport() { static_cast<void>(device_.Release()); }

void UsbaspTransport::Ask(UsbaspRequest request, const uint8_t params[4], uint8_t* reply,
                          unsigned length) {
  uint8_t answer[8] = {};
  const unsigned got = device_.Request(request, params, answer, sizeof answer);
  if (got != length) {
    Fatal(EXIT_SETTINGS, "USBasp %s: %s answered %u bytes instead of %u: is it a USBasp?\n",
          device_.Name().c_str(), UsbaspRequestName(request), got, length);
  }
  for (unsigned i = 0; i < length; ++i) reply[i] = answer[i];
}

bool UsbaspTransport::EnableProgramming() {
  after_transmit_ = false;
  uint8_t answer = 1;
  Ask(USBASP_ENABLEPROG, no_params, &answer, 1);
  return answer == 0;
}

void UsbaspTransport::On() {
  device_.Open(serial_);
  uint8_t capabilities[8] = {};
  const unsigned length =
      device_.Request(USBASP_GETCAPABILITIES, no_params, capabilities, sizeof capabilities);
  const unsigned board_mhz = UsbaspBoardMhz(capabilities, length);
  Trace(1,
        "\t%% USBasp %s: firmware %x.%02x, capabilities %02X %02X %02X %02X (%u bytes), %u MHz\n",
        device_.Name().c_str(), device_.Version() >> 8, device_.Version() & 0xFF, capabilities[0],
        capabilities[1], capabilities[2], capabilities[3], length, board_mhz);
  const UsbaspSck* sck = UsbaspChooseSck(osc_khz_, board_mhz);
  if (!sck) {
    Fatal(EXIT_SETTINGS,
          "The USBasp's slowest SCK (500 Hz) is too fast for a chip clock of %u kHz (-o): SCK "
          "must stay below 1/16 of it\n",
          osc_khz_);
  }
  sck_hz_ = UsbaspSckHz(*sck, board_mhz);
  Trace(1, "\t%% USBasp SCK code %u: %u Hz\n", unsigned(sck->code), sck_hz_);
  const uint8_t sck_params[4] = {sck->code, 0, 0, 0};
  uint8_t answer;
  Ask(USBASP_SETISPSCK, sck_params, &answer, 1);
  if (answer != 0) {
    Fatal(EXIT_SETTINGS, "USBasp %s: the firmware refused SCK setting %u\n", device_.Name().c_str(),
          unsigned(sck->code));
  }
  Ask(USBASP_CONNECT, no_params, nullptr, 0);
  on_ = true;
  // Only the AT89-capable firmware raises RST: the stock one keeps it low
  // and never gets the AT89S into programming mode. With that firmware a
  // chip that does not answer is left to the signature read to tell.
  if (!EnableProgramming() && device_.Version() < USBASP_AT89_VERSION) {
    Fatal(EXIT_SETTINGS,
          "this USBasp's firmware cannot program AT89S chips (it drives RST for AVR parts): "
          "flash a firmware with AT89S support, see the README\n");
  }
}

// A board that stopped answering gets nothing more: its error has been told.
void UsbaspTransport::Off() {
  if (!on_) return;
  on_ = false;
  const uint16_t version = device_.Version();
  Trace(1, "\t%% USBasp: %lu control transfers\n", device_.Transfers() + 1);
  if (!device_.Release()) Fail(EXIT_SETTINGS);
  if (version == USBASP_RST_HIGH_VERSION) {
    printf(
        "Note: this USBasp's firmware (%x.%02x) keeps RST high after the run: the target's "
        "program starts once the USBasp is unplugged\n",
        version >> 8, version & 0xFF);
  } else {
    puts("Reset pin released");
  }
}

void UsbaspTransport::Command(const uint8_t* out, unsigned count, uint8_t* answer,
                              unsigned answered) {
  KASSERT(count == 4 && answered <= count);
  uint8_t reply[4];
  Ask(USBASP_TRANSMIT, out, reply, 4);
  after_transmit_ = true;
  if (answered) memcpy(answer, reply + 4 - answered, answered);
}

void UsbaspTransport::ResetPulse(uint32_t) { static_cast<void>(EnableProgramming()); }

void UsbaspTransport::Wait(uint32_t us) {
  uint64_t ns = uint64_t(us) * 1000;
  if (after_transmit_) ns -= std::min(ns, BUS_GAP_NS);
  after_transmit_ = false;
  WaitSinceNs(MonotonicClockNs(), ns);
}

TransportPace UsbaspTransport::Pace() const {
  const uint64_t bit = (uint64_t{1000000000} + sck_hz_ - 1) / (sck_hz_ ? sck_hz_ : 1);
  return {.cycles_per_ms = 1000000,
          .bit_cycles = static_cast<unsigned>(bit),
          .command_cycles = static_cast<unsigned>(32 * bit),
          .clock_khz = 0};
}

std::string UsbaspTransport::NoAnswerHint() const {
  return "Check the USBasp's 10-pin cable (MOSI, MISO, SCK, RST and GND to the chip's pins), "
         "the target's power and its crystal (-o).";
}
