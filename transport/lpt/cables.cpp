// The built-in adapters (programming cables) as rows, and their detection.
#include <cstdio>

#include "base/messages.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"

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
    DataOut(0x20),          // MOSI: pin 7 (D5) straight to the chip
    DataOut(0x40),          // SCK: pin 8 (D6)
    DataOut(0x10),          // RESET: pin 6 (D4)
    DataOut(0x08),          // XTAL: pin 5 (D3) to XTAL1
    StatusIn(0x40, false),  // MISO: the chip's output on pin 10 (ACK)
    kNoPins,
    kNoPins,
    kNoPins,
    "\t% NUDAP mode\n",
};

static const AdapterSetup kByteBlaster = {
    "ByteBlaster",
    DataOut(0x40),         // MOSI: pin 8 (D6) through the buffer
    DataOut(0x01),         // SCK: pin 2 (D0)
    DataOut(0x02),         // RESET: pin 3 (D1)
    DataOut(0x08),         // XTAL: pin 5 (D3)
    StatusIn(0x80, true),  // MISO: back on pin 11 (BUSY), inverted by the port
    kNoPins,
    kNoPins,
    {0, 0, 0, 0x02},  // ENABLE: pin 14 (ALF) low opens the buffer
    "\t% ByteBlaster mode\n",
};

static const AdapterSetup kByteBlasterII = {
    "ByteBlasterII",
    DataOut(0x40),         // MOSI: pin 8 (D6) through the buffer
    DataOut(0x01),         // SCK: pin 2 (D0)
    DataOut(0x02),         // RESET: pin 3 (D1)
    DataOut(0x04),         // XTAL: pin 4 (D2)
    StatusIn(0x80, true),  // MISO: back on pin 11 (BUSY), inverted by the port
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
    DataOut(0x20),          // MOSI: pin 7 (D5)
    DataOut(0x10),          // SCK: pin 6 (D4)
    DataOut(0x80),          // RESET: pin 9 (D7)
    DataOut(0x40),          // XTAL: pin 8 (D6)
    StatusIn(0x40, false),  // MISO: back on pin 10 (ACK)
    kNoPins,
    kNoPins,
    {0x0C, 0, 0, 0},  // ENABLE: pins 4 and 5 (D2, D3) low open the buffer
    "\t% STK mode\n",
};

// The same dongle when the chip has its own oscillator.
static const AdapterSetup kStkOscillator = {
    "STK",
    DataOut(0x20),          // MOSI: pin 7 (D5)
    DataOut(0x10),          // SCK: pin 6 (D4)
    DataOut(0x80),          // RESET: pin 9 (D7)
    kNoXtal,                // the chip runs on its own oscillator
    StatusIn(0x40, false),  // MISO: back on pin 10 (ACK)
    kNoPins,
    kNoPins,
    {0x4C, 0, 0, 0},  // ENABLE: D2, D3 low open the buffer; D6 held low
    "\t% STK mode\n",
};

static const AdapterSetup kXilinx = {
    "XILINX",
    DataOut(0x01),          // MOSI: pin 2 (D0)
    DataOut(0x02),          // SCK: pin 3 (D1)
    DataOut(0x04),          // RESET: pin 4 (D2)
    kNoXtal,                // the cable has no clock line
    StatusIn(0x10, false),  // MISO: back on pin 13 (ONLINE)
    {0, 0x10, 0, 0},        // SET: pin 6 (D4) high powers the buffer
    kNoPins,
    {0x08, 0, 0, 0},  // ENABLE: pin 5 (D3) low opens the buffer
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

void LptTransport::NudapSetup(const LptWiring*) {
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

void LptTransport::MapSetup(const LptWiring* map) { wiring_ = *map; }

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

const AdapterSetup& LptTransport::ByteBlasterSetup() const {
  return byteblaster_ii_ ? kByteBlasterII : kByteBlaster;
}

// The STK dongle drives XTAL only when the cable generates the chip's clock.
const AdapterSetup& LptTransport::StkSetup() const {
  return settings_.osc_khz == 0 ? kStkClock : kStkOscillator;
}

void LptTransport::NotFound(const char* name) {
  if (!settings_.force) Fatal(EXIT_SETTINGS, "%s not found\n", name);
  printf("%s not found, but forced by '-!'\n", name);
}

// ---------------------------------------------------------------------------
// The cables by adapter kind

// A buffered cable that a loopback test recognises, and its wiring then.
struct LptTransport::CableProbe {
  bool (LptTransport::*detect)();
  const AdapterSetup& (LptTransport::*setup)() const;
  static const CableProbe byteblaster, stk;
};

const LptTransport::CableProbe LptTransport::CableProbe::byteblaster = {
    &LptTransport::DetectByteBlaster, &LptTransport::ByteBlasterSetup};
const LptTransport::CableProbe LptTransport::CableProbe::stk = {&LptTransport::DetectStk,
                                                                &LptTransport::StkSetup};

// One adapter kind: a wiring of its own (the wires-only cable with its
// switches, a pin-map file), a fixed one, or the buffered cables that its
// probes look for, in order. A kind whose probes find nothing names what is
// missing; with forced (-!) the first probe's cable is used all the same.
struct LptTransport::CableRow {
  AdapterKind kind;
  void (LptTransport::*wire)(const LptWiring* map) = nullptr;
  const AdapterSetup* fixed = nullptr;
  const CableProbe* probes[2] = {};
  const char* missing = nullptr;
  bool forcible = false;
};

const LptTransport::CableRow LptTransport::cable_rows[] = {
    {.kind = NUDAP, .wire = &LptTransport::NudapSetup},
    {.kind = BYTEBLASTER,
     .probes = {&CableProbe::byteblaster},
     .missing = "Altera ByteBlaster",
     .forcible = true},
    {.kind = STK, .probes = {&CableProbe::stk}, .missing = "Atmel STK* adapter", .forcible = true},
    {.kind = ANY_BUFFERED,
     .probes = {&CableProbe::stk, &CableProbe::byteblaster},
     .missing = "Known buffered adapter"},
    {.kind = XILINX, .fixed = &kXilinx},
    {.kind = MAP_FILE, .wire = &LptTransport::MapSetup},
};

void LptTransport::SetupKind(const LptWiring* map) {
  const CableRow* row = &cable_rows[0];  // an unknown kind is wires only
  for (const CableRow& r : cable_rows) {
    if (r.kind == settings_.kind) row = &r;
  }
  if (row->wire) return (this->*row->wire)(map);
  if (row->fixed) return UseSetup(*row->fixed);
  for (const CableProbe* probe : row->probes) {
    if (probe && (this->*probe->detect)()) return UseSetup((this->*probe->setup)());
  }
  if (!row->forcible) Fatal(EXIT_SETTINGS, "%s not found\n", row->missing);
  NotFound(row->missing);
  UseSetup((this->*row->probes[0]->setup)());
}
