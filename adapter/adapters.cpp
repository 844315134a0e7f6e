// The built-in adapters (programming cables), their detection, and the on
// and off sequences.
#include <cstdio>

#include "adapter/lptport.h"
#include "adapter/lpttransport.h"
#include "base/messages.h"

// ---------------------------------------------------------------------------
// The built-in cables

struct AdapterSetup {
  const char* name;
  SignalPin mosi, sck, reset, xtal, miso;
  SignalGroup set, power, enable;
  const char* trace;  // printed as it is at debug level 1
};

static constexpr SignalPin DataOut(uint32_t mask) { return {LPT_DATA, mask, false, LPT_OUTPUT}; }
static constexpr SignalPin StatusIn(uint32_t mask, bool inverted) {
  return {LPT_STATUS, mask, inverted, LPT_INPUT};
}
static constexpr SignalPin kNoXtal = UnassignedSignal(LPT_OUTPUT);
static constexpr SignalGroup kNoPins = {0, 0, 0, 0};

// Wires only. -ap and -az add POWER and ENABLE (see NudapSetup).
static const AdapterSetup kNudap = {
    "NUDAP",
    DataOut(0x20),            // MOSI: pin 7 (D5) straight to the chip
    DataOut(0x40),            // SCK: pin 8 (D6)
    DataOut(0x10),            // RESET: pin 6 (D4)
    DataOut(0x08),            // XTAL: pin 5 (D3) to XTAL1
    StatusIn(0x40, false),    // MISO: the chip's output on pin 10 (ACK)
    kNoPins,
    kNoPins,
    kNoPins,
    "\t% NUDAP mode\n",
};

static const AdapterSetup kByteBlaster = {
    "ByteBlaster",
    DataOut(0x40),            // MOSI: pin 8 (D6) through the buffer
    DataOut(0x01),            // SCK: pin 2 (D0)
    DataOut(0x02),            // RESET: pin 3 (D1)
    DataOut(0x08),            // XTAL: pin 5 (D3)
    StatusIn(0x80, true),     // MISO: back on pin 11 (BUSY), inverted by the port
    kNoPins,
    kNoPins,
    {0, 0, 0, 0x02},          // ENABLE: pin 14 (ALF) low opens the buffer
    "\t% ByteBlaster mode\n",
};

static const AdapterSetup kByteBlasterII = {
    "ByteBlasterII",
    DataOut(0x40),            // MOSI: pin 8 (D6) through the buffer
    DataOut(0x01),            // SCK: pin 2 (D0)
    DataOut(0x02),            // RESET: pin 3 (D1)
    DataOut(0x04),            // XTAL: pin 4 (D2)
    StatusIn(0x80, true),     // MISO: back on pin 11 (BUSY), inverted by the port
    kNoPins,
    kNoPins,
    // ENABLE: pin 16 (INIT) high opens the buffer; STROBE, ALF, SELECT
    // (pins 1, 14, 17) high and D4, D5, D7 (pins 6, 7, 9) high set its mode.
    {0, 0xB0, 0x0B, 0x04},
    "\t% ByteBlaster mode\n",
};

// STK200/STK300 dongle with the cable generating the chip clock (-o0).
static const AdapterSetup kStkClock = {
    "STK",
    DataOut(0x20),            // MOSI: pin 7 (D5)
    DataOut(0x10),            // SCK: pin 6 (D4)
    DataOut(0x80),            // RESET: pin 9 (D7)
    DataOut(0x40),            // XTAL: pin 8 (D6)
    StatusIn(0x40, false),    // MISO: back on pin 10 (ACK)
    kNoPins,
    kNoPins,
    {0x0C, 0, 0, 0},          // ENABLE: pins 4 and 5 (D2, D3) low open the buffer
    "\t% STK mode\n",
};

// The same dongle when the chip has its own oscillator.
static const AdapterSetup kStkOscillator = {
    "STK",
    DataOut(0x20),            // MOSI: pin 7 (D5)
    DataOut(0x10),            // SCK: pin 6 (D4)
    DataOut(0x80),            // RESET: pin 9 (D7)
    kNoXtal,                  // the chip runs on its own oscillator
    StatusIn(0x40, false),    // MISO: back on pin 10 (ACK)
    kNoPins,
    kNoPins,
    {0x4C, 0, 0, 0},          // ENABLE: D2, D3 low open the buffer; D6 held low
    "\t% STK mode\n",
};

static const AdapterSetup kXilinx = {
    "XILINX",
    DataOut(0x01),            // MOSI: pin 2 (D0)
    DataOut(0x02),            // SCK: pin 3 (D1)
    DataOut(0x04),            // RESET: pin 4 (D2)
    kNoXtal,                  // the cable has no clock line
    StatusIn(0x10, false),    // MISO: back on pin 13 (ONLINE)
    {0, 0x10, 0, 0},          // SET: pin 6 (D4) high powers the buffer
    kNoPins,
    {0x08, 0, 0, 0},          // ENABLE: pin 5 (D3) low opens the buffer
    "\t% XILINX adapter mode\n",
};

void LptTransport::UseSetup(const AdapterSetup& setup) {
  wiring_.name = setup.name;
  wiring_.mosi = setup.mosi;
  wiring_.sck = setup.sck;
  wiring_.reset = setup.reset;
  wiring_.xtal = setup.xtal;
  wiring_.miso = setup.miso;
  wiring_.set = setup.set;
  wiring_.power = setup.power;
  wiring_.enable = setup.enable;
  Trace(1, "%s", setup.trace);
}

void LptTransport::NudapSetup() {
  if (settings_.outputs_hiz) {
    // Both halves of the test run, even when the first one fails.
    const bool driven = OutputsOn();
    const bool floating = OutputsOff();
    if (!driven || !floating) {
      Fatal(EXIT_SETTINGS, "Can't control LPT data direction bit (required for -AZ)\n");
    }
  }
  UseSetup(kNudap);
  // DozyCable: the data lines are driven only while the adapter is on.
  if (settings_.outputs_hiz) wiring_.enable.ctrl_clear = LPT_DATA_INPUT;
  // -ap: the chip takes its supply from pins 2, 3, 4 and 9 (D0, D1, D2, D7).
  if (settings_.power_from_lpt) wiring_.power.data_set = 0x87;
}

// ---------------------------------------------------------------------------
// Detection

uint8_t LptTransport::SettleAndReadStatus(uint8_t data) {
  data_ = data;
  Write(LPT_DATA, data_);
  Delayus(100, true);
  return Read(LPT_STATUS);
}

void LptTransport::ClearAlf() { Write(LPT_CONTROL, Read(LPT_CONTROL) & 0xFD); }

bool LptTransport::DetectByteBlaster() {
  static const char* const found[] = {" not", "", "MV", "-II"};
  ClearAlf();
  int r = 0;
  // ByteBlaster-II: ACK and ERROR follow D4.
  if (SettleAndReadStatus(0xFF) & 0x40) {
    if ((SettleAndReadStatus(0xEF) & 0x48) == 0) {
      r = 3;
      byteblaster_ii_ = true;
      Write(LPT_CONTROL, 0x0B);
      Write(LPT_DATA, 0x00);
    }
  }
  // ByteBlaster and MV: ACK follows D7 and PE follows D5; ERROR tells MV.
  if (r == 0 && (SettleAndReadStatus(0xFF) & 0x60) == 0x60) {
    const uint8_t status = SettleAndReadStatus(0x5F);
    if ((status & 0x60) == 0) r = (status & 0x08) ? 2 : 1;
  }
  data_ = 0;
  Trace(1, "\t%% ByteBlaster%s found\n", found[r]);
  return r != 0;
}

bool LptTransport::DetectStk() {
  static const char* const found[] = {" not", "300", "200", "*00"};
  enum { STK300 = 1, STK200 = 2 };
  ClearAlf();
  // Each test that fails clears its bit: PE follows D0 on the STK200, the
  // BUSY register bit follows D1 on the STK300.
  int r = STK200 | STK300;
  uint8_t status = SettleAndReadStatus(0x0D);
  if (!(status & 0x20)) r &= ~STK200;
  if (!(status & 0x80)) r &= ~STK300;
  status = SettleAndReadStatus(0x0E);
  if (status & 0x20) r &= ~STK200;
  if (status & 0x80) r &= ~STK300;
  data_ = 0;
  Trace(1, "\t%% Atmel adapter for STK%s found\n", found[r]);
  return r != 0;
}

void LptTransport::NotFound(const char* name) {
  if (!settings_.force) Fatal(EXIT_SETTINGS, "%s not found\n", name);
  printf("%s not found, but forced by '-!'\n", name);
}

void LptTransport::SetupKind(const LptWiring* map) {
  const AdapterSetup& stk = settings_.osc_khz == 0 ? kStkClock : kStkOscillator;
  switch (settings_.kind) {
    case BYTEBLASTER:
      if (!DetectByteBlaster()) NotFound("Altera ByteBlaster");
      UseSetup(byteblaster_ii_ ? kByteBlasterII : kByteBlaster);
      break;
    case STK:
      if (!DetectStk()) NotFound("Atmel STK* adapter");
      UseSetup(stk);
      break;
    case ANY_BUFFERED:
      if (DetectStk()) {
        UseSetup(stk);
      } else if (DetectByteBlaster()) {
        UseSetup(byteblaster_ii_ ? kByteBlasterII : kByteBlaster);
      } else {
        Fatal(EXIT_SETTINGS, "Known buffered adapter not found\n");
      }
      break;
    case XILINX:
      UseSetup(kXilinx);
      break;
    case MAP_FILE:
      wiring_ = *map;
      break;
    default:
      NudapSetup();
      break;
  }
}

// ---------------------------------------------------------------------------
// Opening, switching on and off

LptTransport::LptTransport(Port& port, unsigned base, const LptSettings& settings)
    : port_(port), base_(base), settings_(settings) {}

void LptTransport::SetUpCable(const LptWiring* map) {
  data_ = 0;
  SetupKind(map);
  SignalPin& reset = wiring_.reset;
  if (settings_.reset_inverted) reset.inverted = !reset.inverted;
  // The idle byte: RESET active, MOSI and SCK at logical 0.
  data_ = reset.mask;
  if (reset.inverted) data_ ^= reset.mask;
  if (wiring_.sck.inverted) data_ ^= wiring_.sck.mask;
  if (wiring_.mosi.inverted) data_ ^= wiring_.mosi.mask;
  if (wiring_.xtal.reg != LPT_UNASSIGNED) timing_.xtal_mask = wiring_.xtal.mask;
  if (wiring_.xtal.inverted) data_ ^= wiring_.xtal.mask;
  if (settings_.osc_khz == 0 && wiring_.xtal.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "Can't generate XTAL, %s has no XTAL output\n", wiring_.name.c_str());
  }
  SetupTiming();
}

std::unique_ptr<LptTransport> OpenLptTransport(Port& port, unsigned base,
                                               unsigned measured_cycles_per_ms,
                                               const LptSettings& settings, const LptWiring* map) {
  auto lpt = std::make_unique<LptTransport>(port, base, settings);
  lpt->OutputsOn();
  lpt->SettleRate(measured_cycles_per_ms);
  lpt->SetUpCable(map);
  return lpt;
}

static bool HasPins(const SignalGroup& group) {
  return group.data_clear || group.data_set || group.ctrl_clear || group.ctrl_set;
}

void LptTransport::On() {
  OutputsOn();
  SwitchOn(wiring_.set);  // the idle byte's first write: RESET active from here
  if (HasPins(wiring_.power)) {
    SwitchOn(wiring_.power);
    Delayus(300000, true);
    puts("Power ON");
  }
  SwitchOn(wiring_.enable);
}

void LptTransport::Off() {
  data_ ^= wiring_.reset.mask;
  Write(LPT_DATA, data_);
  puts("Reset pin released");
  if (HasPins(wiring_.enable)) {
    SwitchOff(wiring_.enable);
    puts("Adapter disabled");
  }
  if (HasPins(wiring_.power)) {
    SwitchOff(wiring_.power);
    Delayus(300000, true);
    puts("Power OFF");
  }
}

std::string LptTransport::NoAnswerHint() const {
  return "Check the cable (-a), the target's power (-ap), the crystal (-o, or -o0 to have kestrel "
         "drive XTAL) and the reset polarity (-ar).";
}
