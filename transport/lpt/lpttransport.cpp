// The parallel-port transport: opening a cable, switching it on and off.
#include "transport/lpt/lpttransport.h"

#include <cstdio>

#include "base/messages.h"

LptTransport::LptTransport(Port& port, unsigned base, const LptSettings& settings)
    : port_(port), base_(base), settings_(settings) {}

void LptTransport::SetUpCable(const LptWiring* map) {
  data_ = 0;
  SetupKind(map);
  SignalPin& reset = wiring_.reset;
  // Comes after SetupKind, which fills in the reset wiring and would undo the flip.
  if (settings_.reset_inverted) reset.inverted = !reset.inverted;
  // The idle byte: RESET active, MOSI and SCK at logical 0.
  data_ = reset.mask;
  // With RESET on 0x10 the idle byte is 0x10; -ar makes this XOR clear it to 0x00.
  if (reset.inverted) data_ ^= reset.mask;
  if (wiring_.sck.inverted) data_ ^= wiring_.sck.mask;
  if (wiring_.mosi.inverted) data_ ^= wiring_.mosi.mask;
  if (wiring_.xtal.inverted) data_ ^= wiring_.xtal.mask;
  if (settings_.osc_khz == 0 && wiring_.xtal.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "Can't generate XTAL, %s has no XTAL output\n", wiring_.name.c_str());
  }
  SetupTiming();
}

std::unique_ptr<LptTransport> OpenLptTransport(Port& port, unsigned base,
                                               unsigned measured_cycles_per_ms,
                                               const LptSettings& settings, const LptWiring* map,
                                               std::shared_ptr<Port> owner) {
  std::unique_ptr<LptTransport> lpt(new LptTransport(port, base, settings));
  lpt->owner_ = std::move(owner);
  // The data lines must be driven before SetUpCable, whose loopback tests read them back, and the
  // rate must be settled before it derives the SCK phases.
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
  // The enable group switches last, once the idle byte is on the data lines and any switched
  // supply has had its 300 ms.
  SwitchOn(wiring_.enable);
}

void LptTransport::Off() {
  // Toggles RESET, so data_ must hold it active here: 0x10 becomes 0x00 on NUDAP, and a second
  // toggle would assert it again. The release is written before the adapter is disabled, while it
  // can still reach the chip.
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
