#include "adapter/adapters.h"

#include <cstdio>

#include "adapter/lptport.h"
#include "adapter/timing.h"
#include "base/messages.h"
#include "base/settings.h"

const char* adapter_name = nullptr;
bool byteblaster_ii = false;

const char* AdapterNameText() { return adapter_name ? adapter_name : "(null)"; }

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

static void UseSetup(const AdapterSetup& setup) {
  adapter_name = setup.name;
  mosi_pin = setup.mosi;
  sck_pin = setup.sck;
  reset_pin = setup.reset;
  xtal_pin = setup.xtal;
  miso_pin = setup.miso;
  set_group = setup.set;
  power_group = setup.power;
  enable_group = setup.enable;
  Trace(1, "%s", setup.trace);
}

static void NudapSetup() {
  if (outputs_hiz) {
    // Both halves of the test run, even when the first one fails.
    const bool driven = LptOutputsOn();
    const bool floating = LptOutputsOff();
    if (!driven || !floating) {
      Fatal(EXIT_SETTINGS, "Can't control LPT data direction bit (required for -AZ)\n");
    }
  }
  UseSetup(kNudap);
  // DozyCable: the data lines are driven only while the adapter is on.
  if (outputs_hiz) enable_group.ctrl_clear = LPT_DATA_INPUT;
  // -ap: the chip takes its supply from pins 2, 3, 4 and 9 (D0, D1, D2, D7).
  if (power_from_lpt) power_group.data_set = 0x87;
}

static void ByteBlasterSetup() { UseSetup(byteblaster_ii ? kByteBlasterII : kByteBlaster); }
static void StkSetup() { UseSetup(osc_khz == 0 ? kStkClock : kStkOscillator); }

// ---------------------------------------------------------------------------
// Detection

static uint8_t SettleAndReadStatus(uint8_t data) {
  lpt_data = data;
  LptWrite(LPT_DATA, lpt_data);
  Delayus(100, true);
  return LptRead(LPT_STATUS);
}

static void ClearAlf() { LptWrite(LPT_CONTROL, LptRead(LPT_CONTROL) & 0xFD); }

bool DetectByteBlaster() {
  static const char* const found[] = {" not", "", "MV", "-II"};
  ClearAlf();
  int r = 0;
  // ByteBlaster-II: ACK and ERROR follow D4.
  if (SettleAndReadStatus(0xFF) & 0x40) {
    if ((SettleAndReadStatus(0xEF) & 0x48) == 0) {
      r = 3;
      byteblaster_ii = true;
      LptWrite(LPT_CONTROL, 0x0B);
      LptWrite(LPT_DATA, 0x00);
    }
  }
  // ByteBlaster and MV: ACK follows D7 and PE follows D5; ERROR tells MV.
  if (r == 0 && (SettleAndReadStatus(0xFF) & 0x60) == 0x60) {
    const uint8_t status = SettleAndReadStatus(0x5F);
    if ((status & 0x60) == 0) r = (status & 0x08) ? 2 : 1;
  }
  lpt_data = 0;
  Trace(1, "\t%% ByteBlaster%s found\n", found[r]);
  return r != 0;
}

bool DetectStk() {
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
  lpt_data = 0;
  Trace(1, "\t%% Atmel adapter for STK%s found\n", found[r]);
  return r != 0;
}

static void NotFound(const char* name) {
  if (!force_ops) Fatal(EXIT_SETTINGS, "%s not found\n", name);
  printf("%s not found, but forced by '-!'\n", name);
}

static void SetupKind(int kind) {
  switch (kind) {
    case BYTEBLASTER:
      if (!DetectByteBlaster()) NotFound("Altera ByteBlaster");
      ByteBlasterSetup();
      break;
    case STK:
      if (!DetectStk()) NotFound("Atmel STK* adapter");
      StkSetup();
      break;
    case ANY_BUFFERED:
      if (DetectStk()) {
        StkSetup();
      } else if (DetectByteBlaster()) {
        ByteBlasterSetup();
      } else {
        Fatal(EXIT_SETTINGS, "Known buffered adapter not found\n");
      }
      break;
    case XILINX:
      UseSetup(kXilinx);
      break;
    case MAP_FILE:
      break;  // the pin-map file has filled the records
    default:
      NudapSetup();
      break;
  }
}

// ---------------------------------------------------------------------------
// Opening, switching on and off

void OpenAdapter(int kind, int base) {
  lpt_io_base = base;
  PortOpen(base);
  LptOutputsOn();
  SettleLptRate(base);
  lpt_data = 0;
  SetupKind(kind);
  if (reset_inverted) reset_pin.inverted = !reset_pin.inverted;
  // The idle byte: RESET active, MOSI and SCK at logical 0.
  lpt_data = reset_pin.mask;
  if (reset_pin.inverted) lpt_data ^= reset_pin.mask;
  if (sck_pin.inverted) lpt_data ^= sck_pin.mask;
  if (mosi_pin.inverted) lpt_data ^= mosi_pin.mask;
  if (xtal_pin.reg != LPT_UNASSIGNED) xtal_mask = xtal_pin.mask;
  if (xtal_pin.inverted) lpt_data ^= xtal_pin.mask;
  if (osc_khz == 0 && xtal_pin.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "Can't generate XTAL, %s has no XTAL output\n", AdapterNameText());
  }
  SetupTiming();
}

static bool HasPins(const SignalGroup& group) {
  return group.data_clear || group.data_set || group.ctrl_clear || group.ctrl_set;
}

static void SwitchOnSequence() {
  LptOutputsOn();
  SwitchOn(set_group);  // the idle byte's first write: RESET active from here
  if (HasPins(power_group)) {
    SwitchOn(power_group);
    Delayus(300000, true);
    puts("Power ON");
  }
  SwitchOn(enable_group);
}

static void SwitchOffSequence() {
  lpt_data ^= reset_pin.mask;
  LptWrite(LPT_DATA, lpt_data);
  puts("Reset pin released");
  if (HasPins(enable_group)) {
    SwitchOff(enable_group);
    puts("Adapter disabled");
  }
  if (HasPins(power_group)) {
    SwitchOff(power_group);
    Delayus(300000, true);
    puts("Power OFF");
  }
}

// The only on and off sequences there are, set once.
static void (*const switch_on)() = SwitchOnSequence;
static void (*const switch_off)() = SwitchOffSequence;

void AdapterOn() { switch_on(); }
void AdapterOff() { switch_off(); }
