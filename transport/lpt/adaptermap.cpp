/*
 * Turns a pin-map file into a checked LptWiring. Each line goes through ReadPinMapLine, and its
 * entries go to AssignPin, which finds the port pin and lets BindSerial, then BindGroup, claim the
 * signal. One MapBinding gathers the wiring and the used pins across lines, so a pin taken on one
 * line is refused on a later one. Failures end the run through Fatal, so callers get no partial
 * wiring.
 */
#include "transport/lpt/adaptermap.h"

#include <strings.h>
#include <cstdio>
#include <cstring>

#include <memory>
#include <string>

#include "base/messages.h"
#include "platform/fileopen.h"

struct SerialSignal {
  PinSignal signal;
  SignalPin LptWiring::*pin;
};
struct GroupSignal {
  PinSignal signal;
  SignalGroup LptWiring::*group;
};

static const SerialSignal serial_signals[] = {
    {PinSignal::MOSI, &LptWiring::mosi}, {PinSignal::MISO, &LptWiring::miso},
    {PinSignal::SCK, &LptWiring::sck},   {PinSignal::RESET, &LptWiring::reset},
    {PinSignal::XTAL, &LptWiring::xtal},
};
static const GroupSignal group_signals[] = {
    {PinSignal::SET, &LptWiring::set},
    {PinSignal::POWER, &LptWiring::power},
    {PinSignal::ENABLE, &LptWiring::enable},
};

// Ignores case, so "d5" finds D5. The index serves both lpt_pins and pin_used; -1 means no such
// pin.
static int FindPin(const char* name) {
  for (int i = 0; i < LPT_PIN_COUNT; ++i) {
    if (strcasecmp(lpt_pins[i].name, name) == 0) return i;
  }
  return -1;
}

[[noreturn]] static void CantUse(const char* pin, const char* signal) {
  Fatal(EXIT_SETTINGS, "adapter: can't use %s as %s\n", pin, signal);
}

static bool BindSerial(LptWiring* wiring, PinSignal signal, const char* pin, const LptPin& lpt,
                       bool tilde, const char* signal_text) {
  for (const SerialSignal& s : serial_signals) {
    if (s.signal != signal) continue;
    SignalPin& bound = wiring->*s.pin;
    // The unassigned signal's preset direction is the requirement: MISO accepts only status pins,
    // the others only data or control pins.
    if (bound.direction != lpt.bits.direction) CantUse(pin, signal_text);
    // XTAL is only ever driven through the data register.
    if (s.pin == &LptWiring::xtal && lpt.bits.reg != LPT_DATA) CantUse(pin, signal_text);
    bound = lpt.bits;
    // MISO on ~BUSY: the port inverts BUSY, the tilde flips that to false, and the register bit
    // then equals the signal.
    if (tilde) bound.inverted = !bound.inverted;
    return true;
  }
  return false;
}

static bool BindGroup(LptWiring* wiring, PinSignal signal, const char* pin, const LptPin& lpt,
                      bool tilde, const char* signal_text) {
  for (const GroupSignal& g : group_signals) {
    if (g.signal != signal) continue;
    if (lpt.bits.direction != LPT_OUTPUT) CantUse(pin, signal_text);
    SignalGroup& group = wiring->*g.group;
    // Active low on the pin: the register bit is 0 when on, unless the port
    // inverts the pin.
    const bool clear = tilde != lpt.bits.inverted;
    // ~D3 gives clear = true and adds 0x08 to data_clear; ~ALF gives false, as the port inverts
    // ALF, and adds 0x02 to ctrl_set. OR-ing lets one group gather several pins.
    if (lpt.bits.reg == LPT_DATA) {
      (clear ? group.data_clear : group.data_set) |= lpt.bits.mask;
    } else if (lpt.bits.reg == LPT_CONTROL) {
      (clear ? group.ctrl_clear : group.ctrl_set) |= lpt.bits.mask;
    } else {
      CantUse(pin, signal_text);
    }
    return true;
  }
  return false;
}

void AssignPin(MapBinding* binding, const PinMapEntry& entry) {
  const char* pin = entry.line.c_str();
  const char* signal = entry.signal_text.c_str();
  if (pin[0] == '\0' || signal[0] == '\0') {
    Fatal(EXIT_SETTINGS, "adapter: empty signal or LPT pin name");
  }
  const int index = FindPin(pin);
  if (index < 0) {
    Fatal(EXIT_SETTINGS, "adapter: invalid LPT pin name '%s'\n", SafeText(pin).c_str());
  }
  if (binding->pin_used[index]) {
    Fatal(EXIT_SETTINGS, "adapter: LPT pin %s already used\n", pin);
  }
  const LptPin& lpt = lpt_pins[index];
  LptWiring* wiring = &binding->wiring;
  // False means only that the signal is not in that table; an unsuitable pin has already ended the
  // run in CantUse.
  if (!BindSerial(wiring, entry.signal, pin, lpt, entry.inverted, signal) &&
      !BindGroup(wiring, entry.signal, pin, lpt, entry.inverted, signal)) {
    Fatal(EXIT_SETTINGS, "adapter: invalid signal name '%s'\n", SafeText(signal).c_str());
  }
  binding->pin_used[index] = true;
}

LptWiring ReadAdapterMapFrom(FILE* file) {
  MapBinding binding;
  PinMap map;
  // A longer line is taken in pieces, each read as a line of its own.
  char line[512];
  while (fgets(line, sizeof line, file)) {
    map.entries.clear();
    const bool read = ReadPinMapLine(line, LPT_MAP_RULES, &map);
    // Entries collected before the reader failed are bound first, so an error in one of them is
    // reported ahead of the line's own.
    for (const PinMapEntry& entry : map.entries) AssignPin(&binding, entry);
    if (!read) Fatal(EXIT_SETTINGS, "%s", map.error.c_str());
  }
  binding.wiring.name = map.name;
  const LptWiring& w = binding.wiring;
  if (w.mosi.reg == LPT_UNASSIGNED || w.miso.reg == LPT_UNASSIGNED || w.sck.reg == LPT_UNASSIGNED ||
      w.reset.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "adapter: not all SPI signals defined\n");
  }
  // SetUpCable builds the idle byte for the data register from these masks, so a control-register
  // mask would drive the wrong lines.
  if (w.mosi.reg != LPT_DATA || w.sck.reg != LPT_DATA || w.reset.reg != LPT_DATA) {
    Fatal(EXIT_SETTINGS, "adapter: can't use LPT control pins for output SPI signals\n");
  }
  return binding.wiring;
}

LptWiring ReadAdapterMap(const char* path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(OpenForReading(path), fclose);
  if (!file) Fatal(EXIT_SETTINGS, "Can't open file '%s'\n", path);
  return ReadAdapterMapFrom(file.get());
}
