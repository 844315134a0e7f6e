#include "adapter/adaptermap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <string>

#include "adapter/adapters.h"
#include "adapter/lptport.h"
#include "base/messages.h"
#include "base/settings.h"
#include "platform/fileopen.h"

struct SerialSignal {
  const char* name;
  SignalPin* pin;
};
struct GroupSignal {
  const char* name;
  SignalGroup* group;
};

// Serial signals are searched first.
static const SerialSignal serial_signals[] = {
    {"MOSI", &mosi_pin}, {"MISO", &miso_pin}, {"SCK", &sck_pin},
    {"RESET", &reset_pin}, {"XTAL", &xtal_pin},
};
static const GroupSignal group_signals[] = {
    {"SET", &set_group}, {"POWER", &power_group}, {"ENABLE", &enable_group},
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

static bool BindSerial(const char* signal, const char* pin, const LptPin& lpt, bool tilde) {
  for (const SerialSignal& s : serial_signals) {
    if (strcasecmp(s.name, signal) != 0) continue;
    if (s.pin->direction != lpt.bits.direction) CantUse(pin, signal);
    // XTAL is only ever driven through the data register.
    if (s.pin == &xtal_pin && lpt.bits.reg != LPT_DATA) CantUse(pin, signal);
    *s.pin = lpt.bits;
    if (tilde) s.pin->inverted = !s.pin->inverted;
    return true;
  }
  return false;
}

static bool BindGroup(const char* signal, const char* pin, const LptPin& lpt, bool tilde) {
  for (const GroupSignal& g : group_signals) {
    if (strcasecmp(g.name, signal) != 0) continue;
    if (lpt.bits.direction != LPT_OUTPUT) CantUse(pin, signal);
    // Active low on the pin: the register bit is 0 when on, unless the port
    // inverts the pin.
    const bool clear = tilde != lpt.bits.inverted;
    if (lpt.bits.reg == LPT_DATA) {
      (clear ? g.group->data_clear : g.group->data_set) |= lpt.bits.mask;
    } else if (lpt.bits.reg == LPT_CONTROL) {
      (clear ? g.group->ctrl_clear : g.group->ctrl_set) |= lpt.bits.mask;
    } else {
      CantUse(pin, signal);
    }
    return true;
  }
  return false;
}

void AssignPin(const char* signal, const char* pin) {
  const bool tilde = pin[0] == '~';
  if (tilde) ++pin;
  if (pin[0] == '\0' || signal[0] == '\0') {
    Fatal(EXIT_SETTINGS, "adapter: empty signal or LPT pin name");
  }
  const int index = FindPin(pin);
  if (index < 0) {
    Fatal(EXIT_SETTINGS, "adapter: invalid LPT pin name '%s'\n", SafeText(pin).c_str());
  }
  if (lpt_pin_used[index]) Fatal(EXIT_SETTINGS, "adapter: LPT pin %s already used\n", pin);
  const LptPin& lpt = lpt_pins[index];
  if (!BindSerial(signal, pin, lpt, tilde) && !BindGroup(signal, pin, lpt, tilde)) {
    Fatal(EXIT_SETTINGS, "adapter: invalid signal name '%s'\n", SafeText(signal).c_str());
  }
  lpt_pin_used[index] = true;
}

// Cuts leading blanks and tabs and trailing blanks, tabs and line ends.
static char* Trim(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = strlen(text);
  while (n > 0 && strchr(" \t\n\r", text[n - 1])) text[--n] = '\0';
  return text;
}

// The name is only ever shown in messages, so it is kept safe to print.
static void SetAdapterName(const char* value) {
  static char* name = nullptr;
  const std::string safe = SafeText(value, std::string::npos);
  delete[] name;
  name = new char[safe.size() + 1];
  strcpy(name, safe.c_str());
  adapter_name = name;
}

static void ReadLine(char* line) {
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
    SetAdapterName(value);
    return;
  }
  const char* signal = Trim(line);
  for (char* piece = value;;) {
    char* comma = strchr(piece, ',');
    if (comma) *comma = '\0';
    AssignPin(signal, Trim(piece));
    if (!comma) break;
    piece = comma + 1;
  }
}

void ReadAdapterMapFrom(FILE* file) {
  // A longer line is taken in pieces, each read as a line of its own.
  char line[512];
  while (fgets(line, sizeof line, file)) ReadLine(line);
  if (mosi_pin.reg == LPT_UNASSIGNED || miso_pin.reg == LPT_UNASSIGNED ||
      sck_pin.reg == LPT_UNASSIGNED || reset_pin.reg == LPT_UNASSIGNED) {
    Fatal(EXIT_SETTINGS, "adapter: not all SPI signals defined\n");
  }
  if (mosi_pin.reg != LPT_DATA || sck_pin.reg != LPT_DATA || reset_pin.reg != LPT_DATA) {
    Fatal(EXIT_SETTINGS, "adapter: can't use LPT control pins for output SPI signals\n");
  }
}

void ReadAdapterMap(const char* path) {
  FILE* file = OpenForReading(path);
  if (!file) Fatal(EXIT_SETTINGS, "Can't open file '%s'\n", path);
  ReadAdapterMapFrom(file);
  fclose(file);
}

void OpenAdapterMap(const char* path, int base) {
  ReadAdapterMap(path);
  printf("Adapter '%s'\n", AdapterNameText());
  OpenAdapter(MAP_FILE, base);
}
