#include "transport/lpt/adaptermap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <memory>
#include <string>

#include "base/messages.h"
#include "platform/fileopen.h"

struct SerialSignal {
  const char* name;
  SignalPin LptWiring::*pin;
};
struct GroupSignal {
  const char* name;
  SignalGroup LptWiring::*group;
};

// Serial signals are searched first.
static const SerialSignal serial_signals[] = {
    {"MOSI", &LptWiring::mosi}, {"MISO", &LptWiring::miso}, {"SCK", &LptWiring::sck},
    {"RESET", &LptWiring::reset}, {"XTAL", &LptWiring::xtal},
};
static const GroupSignal group_signals[] = {
    {"SET", &LptWiring::set}, {"POWER", &LptWiring::power}, {"ENABLE", &LptWiring::enable},
};

static int FindPin(const char* name) {
  for (int i = 0; i < LPT_PIN_COUNT; ++i) {
    if (strcasecmp(lpt_pins[i].name, name) == 0) return i;
  }
  return -1;
}

[[noreturn]] static void CantUse(const char* pin, const char* signal) {
  Fatal(EXIT_SETTINGS, "adapter: can't use %s as %s\n", pin, signal);
}

static bool BindSerial(LptWiring* wiring, const char* signal, const char* pin, const LptPin& lpt,
                       bool tilde) {
  for (const SerialSignal& s : serial_signals) {
    if (strcasecmp(s.name, signal) != 0) continue;
    SignalPin& bound = wiring->*s.pin;
    if (bound.direction != lpt.bits.direction) CantUse(pin, signal);
    // XTAL is only ever driven through the data register.
    if (s.pin == &LptWiring::xtal && lpt.bits.reg != LPT_DATA) CantUse(pin, signal);
    bound = lpt.bits;
    if (tilde) bound.inverted = !bound.inverted;
    return true;
  }
  return false;
}

static bool BindGroup(LptWiring* wiring, const char* signal, const char* pin, const LptPin& lpt,
                      bool tilde) {
  for (const GroupSignal& g : group_signals) {
    if (strcasecmp(g.name, signal) != 0) continue;
    if (lpt.bits.direction != LPT_OUTPUT) CantUse(pin, signal);
    SignalGroup& group = wiring->*g.group;
    // Active low on the pin: the register bit is 0 when on, unless the port
    // inverts the pin.
    const bool clear = tilde != lpt.bits.inverted;
    if (lpt.bits.reg == LPT_DATA) {
      (clear ? group.data_clear : group.data_set) |= lpt.bits.mask;
    } else if (lpt.bits.reg == LPT_CONTROL) {
      (clear ? group.ctrl_clear : group.ctrl_set) |= lpt.bits.mask;
    } else {
      CantUse(pin, signal);
    }
    return true;
  }
  return false;
}

void AssignPin(MapBinding* binding, const char* signal, const char* pin) {
  const bool tilde = pin[0] == '~';
  if (tilde) ++pin;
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
  if (!BindSerial(wiring, signal, pin, lpt, tilde) && !BindGroup(wiring, signal, pin, lpt, tilde)) {
    Fatal(EXIT_SETTINGS, "adapter: invalid signal name '%s'\n", SafeText(signal).c_str());
  }
  binding->pin_used[index] = true;
}

// Cuts leading blanks and tabs and trailing blanks, tabs and line ends.
static char* Trim(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = strlen(text);
  while (n > 0 && strchr(" \t\n\r", text[n - 1])) text[--n] = '\0';
  return text;
}

static void ReadLine(MapBinding* binding, char* line) {
  if (line[0] == ';' || line[0] == '#') return;
  for (char* c = line; *c; ++c) *c = toupper(static_cast<unsigned char>(*c));
  size_t n = strlen(line);
  while (n > 0 && strchr("\n\r;", line[n - 1])) line[--n] = '\0';
  char* equals = strchr(line, '=');
  if (!equals || equals[1] == '\0') {
    Fatal(EXIT_SETTINGS, "adapter: invalid string '%s'\n", SafeText(line).c_str());
  }
  *equals = '\0';
  char* value = equals + 1;
  if (strcmp(line, "NAME") == 0) {
    // The name is only ever shown in messages, so it is kept safe to print.
    binding->wiring.name = SafeText(value, std::string::npos);
    return;
  }
  const char* signal = Trim(line);
  for (char* piece = value;;) {
    char* comma = strchr(piece, ',');
    if (comma) *comma = '\0';
    AssignPin(binding, signal, Trim(piece));
    if (!comma) break;
    piece = comma + 1;
  }
}

LptWiring ReadAdapterMapFrom(FILE* file) {
  MapBinding binding;
  // A longer line is taken in pieces, each read as a line of its own.
  char line[512];
  while (fgets(line, sizeof line, file)) ReadLine(&binding, line);
  const LptWiring& w = binding.wiring;
  if (w.mosi.reg == LPT_UNASSIGNED || w.miso.reg == LPT_UNASSIGNED ||
      w.sck.reg == LPT_UNASSIGNED || w.reset.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "adapter: not all SPI signals defined\n");
  }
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
