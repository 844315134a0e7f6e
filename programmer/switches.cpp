#include "programmer/switches.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "chip/device.h"
#include "image/hexio.h"
#include "programmer/help.h"
#include "programmer/special.h"
#include "transport/lpt/lpttransport.h"
#include "transport/transporttable.h"

const char help_hint[] = "For short help type\n\tkestrel -h\n";
// -h lists no long options; --help does.
static const char long_help_hint[] = "For the long options type\n\tkestrel --help\n";
// The short help names only the parallel port; the other transports are long
// options.
static const char transports_hint[] =
    "For FTDI USB chips, GPIO lines, SPI and the simulated target type\n\tkestrel --help\n";

static char* UpperCase(char* text) {
  for (char* c = text; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  return text;
}

// What the general-purpose AVR programmer's users type means something else
// here: its -c names the programmer, -p the part, -U an operation.
const char file_switch_hint[] =
    "-c names the code file and -d the data file here; the programmer is chosen with -a (LPT "
    "cables), --ftdi, --gpio or --spidev\n";
static const char operation_hint[] =
    "kestrel has no -U: give the operations and the file, as in kestrel +89S52 -evw prog.hex "
    "(erase, verify, write) or kestrel +89S52 -r back.hex (read)\n";

static void SetFile(Options& o, Memory memory, const char* name) {
  std::optional<std::string>& file = memory == Memory::code ? o.code_file : o.data_file;
  if (file) {
    Fatal(EXIT_SETTINGS, "\tCan't use two files for %s\n%s\n%s\n%s", MemoryTitle(memory),
          file->c_str(), name, file_switch_hint);
  }
  file = name;
}

[[noreturn]] static void InvalidValue(const char* rest, char letter) {
  Fatal(EXIT_SETTINGS, "Invalid value '%s' for switch %c\n\n%s\n", rest, letter, help_hint);
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at *text, moving past them; the value saturates so
// that a long run of digits reads as a number out of every range.
static unsigned long ReadDecimal(const char** text) {
  unsigned long value = 0;
  for (; IsDigit(**text); ++*text) {
    value = value > 100000000UL ? 1000000000UL : value * 10 + (**text - '0');
  }
  return value;
}

// The names that + takes, from the device table: "89S51, 89LS51, 89S52 or
// 89LS52".
static std::string DeviceNames() {
  std::string names;
  const DeviceInfo* last = nullptr;
  for (const DeviceInfo* row = device_table; row->dev_name; ++row) {
    if (row->flags & hidden) continue;
    if (last) names += std::string(names.empty() ? "" : ", ") + last->dev_name;
    last = row;
  }
  if (last) names += std::string(names.empty() ? "" : " or ") + last->dev_name;
  return names;
}

static void ParseChipName(Options& o, const char* arg) {
  std::string name = arg + 1;
  if (name.empty()) Fatal(EXIT_SETTINGS, "Chip name required for '+'\n");
  UpperCase(name.data());
  if (name.rfind("AT", 0) == 0) name.erase(0, 2);
  if (FindDevice(name.c_str()) == -1) {
    Fatal(EXIT_SETTINGS, "Unsupported device %s\nkestrel programs the %s (+89S52 or +at89s52)\n",
          name.c_str(), DeviceNames().c_str());
  }
  o.chip_name = name;
}

static void ParseFileName(Options& o, const char* arg) {
  if (!o.code_file) {
    o.code_file = arg;
  } else if (!o.data_file) {
    o.data_file = arg;
    o.split_input = false;
  } else {
    Fatal(EXIT_SETTINGS, "Too many files\n");
  }
}

// -a: adapter letters up to the end of the argument.
static void ParseAdapter(Options& o, const char* s, char letter) {
  for (; *s; ++s) {
    switch (toupper(static_cast<unsigned char>(*s))) {
      case 'A':
        o.adapter_kind = ANY_BUFFERED;
        break;
      case 'B':
        o.adapter_kind = BYTEBLASTER;
        break;
      case 'S':
        o.adapter_kind = STK;
        break;
      case 'X':
        o.adapter_kind = XILINX;
        break;
      case 'P':
        o.power_from_lpt = true;
        break;
      case 'R':
        o.reset_inverted = true;
        break;
      case 'Z':
        o.outputs_hiz = true;
        break;
      case 'M':
        o.adapter_kind = MAP_FILE;
        ++s;
        if (*s == '=') ++s;
        o.adapter_map_file = s;
        return;
      case 'I': {
        const char* number = s + 1;
        if (!IsDigit(*number)) ValueRequired("-ai");
        const char* end = number;
        const unsigned long ms = ReadDecimal(&end);
        if (ms < 1 || ms > 10000) InvalidValue(number, letter);
        o.reset_inactive_us = static_cast<int>(ms * 1000);
        return;
      }
      default:
        InvalidValue(s, letter);
    }
  }
}

// -b with optional C and D.
static void ParseBlank(Options& o, const char* s, char letter) {
  for (; *s; ++s) {
    switch (toupper(static_cast<unsigned char>(*s))) {
      case 'C':
        o.blank_flags.code = true;
        break;
      case 'D':
        o.blank_flags.data = true;
        break;
      default:
        InvalidValue(s, letter);
    }
  }
  if (!o.blank_flags.Any()) o.blank_flags = {.code = true, .data = true};
}

// -w with optional '+' and P.
static void ParseWrite(Options& o, const char* s, char letter) {
  o.write_flags = WRITE_ON;
  for (; *s; ++s) {
    if (*s == '+') {
      o.write_flags += WRITE_FILL;
    } else if (toupper(static_cast<unsigned char>(*s)) == 'P') {
      o.write_flags += WRITE_POLL;
    } else {
      InvalidValue(s, letter);
    }
  }
}

// -n with an optional forced count. Returns true when the count ended the group.
static bool ParseCounter(Options& o, const char* s, char letter) {
  o.erase_counter_on = true;
  if (*s == 0) return false;
  const char* end = s;
  const unsigned long value = IsDigit(*s) ? ReadDecimal(&end) : 0;
  if (value < 1 || value > 65534) InvalidValue(s, letter);
  o.erase_counter_value = static_cast<uint16_t>(value);
  return true;
}

// -o: frequency, optional unit, optional ",divider". The text is read from a
// copy, which is cut at the comma.
static void ParseOscillator(Options& o, const char* arg, char letter) {
  std::string copy = arg;
  char* s = copy.data();
  if (char* comma = strchr(s, ',')) {
    const char* divider = comma + 1;
    const unsigned long value = IsDigit(*divider) ? ReadDecimal(&divider) : 0;
    if (value < 1 || value > 32) InvalidValue(s, letter);
    o.sck_divider = static_cast<int>(value);
    *comma = 0;
  }
  char* unit = nullptr;
  errno = 0;
  float frequency = strtof(s, &unit);
  // A value written as not 0 that comes out 0, too small for a float or
  // after the Hz scale, is out of range rather than the -o0 form.
  const bool not_zero = frequency != 0 || errno == ERANGE;
  if (unit == s || std::isnan(frequency)) InvalidValue(s, letter);
  char scale[4] = {0};
  for (int i = 0; i < 3 && unit[i]; ++i)
    scale[i] = static_cast<char>(toupper(static_cast<unsigned char>(unit[i])));
  if (strcmp(scale, "MHZ") == 0) {
    frequency *= 1000.0f;
  } else if (strcmp(scale, "HZ") == 0) {
    frequency *= 0.001f;
  } else if (scale[0] != 0 && strcmp(scale, "KHZ") != 0) {
    InvalidValue(s, letter);
  }
  if (not_zero && (frequency < 1 || frequency > 40000)) {
    Fatal(EXIT_SETTINGS, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n");
  }
  o.osc_khz = static_cast<int>(frequency);
  o.osc_given = true;
  if (not_zero && o.sck_divider != 1) {
    Fatal(EXIT_SETTINGS, "-o: divider can be used only with -o0 form of the switch\n");
  }
}

// The chip named the way of + (89s52, at89s52): what -p takes elsewhere.
static bool IsChipName(const char* text) {
  std::string name = text;
  UpperCase(name.data());
  if (name.rfind("AT", 0) == 0) name.erase(0, 2);
  return !name.empty() && FindDevice(name.c_str()) != -1;
}

[[noreturn]] static void InvalidPort(const char* rest, char letter) {
  const bool chip = *rest == 0 || IsChipName(rest);
  Fatal(EXIT_SETTINGS,
        "Invalid value '%s' for switch %c\n\n%s\n-p names the LPT port here: -p1 to -p3, or its "
        "base address in hex (-p378)%s\n",
        rest, letter, help_hint, chip ? "; the chip is named with +, as in +89S52" : "");
}

// -p: LPT number or base address, optional ",write time in microseconds".
// Port I/O addresses are 16 bits wide: a larger base names no port, and cut
// down to an int it would name another one.
static void ParsePort(Options& o, const char* s, char letter) {
  if (!isxdigit(static_cast<unsigned char>(*s))) InvalidPort(s, letter);
  const unsigned long v = strtoul(s, nullptr, 16);
  if (v >= 1 && v <= 3) {
    o.lpt_number = static_cast<int>(v);
  } else if (v >= 0x100 && v <= 0xFFFF) {
    o.lpt_base = static_cast<int>(v);
  } else {
    InvalidPort(s, letter);
  }
  if (const char* comma = strchr(s, ',')) {
    char* end = nullptr;
    const float write_us = strtof(comma + 1, &end);
    if (end == comma + 1 || !(write_us >= 0.1f && write_us <= 5.0f)) InvalidPort(s, letter);
    o.lpt_cycles_per_ms = static_cast<unsigned>(1000 / write_us + 0.9);
  }
}

// -c or -d followed by a file name, here or in the next argument. Returns the
// number of arguments consumed after the current one.
static int ParseFileSwitch(Options& o, const char* s, Memory memory, char** argv, int next,
                           int argc) {
  o.split_input = false;
  if (memory == Memory::code) o.code_by_switch = true;
  const char letter = memory == Memory::code ? 'C' : 'D';
  if (*s) {
    SetFile(o, memory, s);
    return 0;
  }
  if (next >= argc) FileNameRequired(letter);
  SetFile(o, memory, argv[next]);
  return 1;
}

// One switch group; returns the number of further arguments it consumed.
static int ParseSwitchGroup(Options& o, char** argv, int i, int argc) {
  const char* s = argv[i] + 1;
  while (*s) {
    const char letter = *s++;
    switch (toupper(static_cast<unsigned char>(letter))) {
      case '?':
      case 'H':
        ShowHelp();
        fputs(transports_hint, stdout);
        Fail(EXIT_OK);
      case '!':
        o.force_ops = true;
        break;
      case '%':
        o.debug_level = 10;
        break;
      case '1':
        o.delay_factor = 3;
        break;
      case '2':
        o.delay_factor = 4;
        break;
      case '3':
        o.delay_factor = 6;
        break;
      case '4':
        o.delay_factor = 8;
        break;
      case '5':
        o.delay_factor = 10;
        break;
      case 'A':
        ParseAdapter(o, s, letter);
        return 0;
      case 'B':
        ParseBlank(o, s, letter);
        return 0;
      case 'C':
      case 'D':
        if (*s == '*' || *s == '?') {
          ParseSpecialCommand(o, s - 1);
          return 0;
        }
        return ParseFileSwitch(o, s, toupper(letter) == 'C' ? Memory::code : Memory::data, argv,
                               i + 1, argc);
      case 'E':
        o.do_erase = true;
        if (*s == '-') {
          o.save_eeprom = true;
          ++s;
        }
        break;
      case 'F':
        if (o.fuse_list) {
          Fatal(EXIT_SETTINGS, "Only one -F switch can be used, place all fuses in one switch\n");
        }
        o.fuse_list = s;
        UpperCase(o.fuse_list->data());
        return 0;
      case 'L':
        if (*s == '+') ++s;
        if (*s < '1' || *s > '3') InvalidValue(s, letter);
        o.lock_level = *s++;
        break;
      case 'N':
        if (ParseCounter(o, s, letter)) return 0;
        break;
      case 'O':
        ParseOscillator(o, s, letter);
        return 0;
      case 'P':
        ParsePort(o, s, letter);
        return 0;
      case 'R':
        o.do_read = true;
        break;
      case 'V':
        o.do_verify = true;
        if (*s == '+') {
          o.verify_all = true;
          ++s;
        }
        break;
      case 'W':
        ParseWrite(o, s, letter);
        return 0;
      case 'U':
        Fatal(EXIT_SETTINGS, "Invalid switch %c\n%s%s", letter, help_hint, operation_hint);
      default:
        Fatal(EXIT_SETTINGS, "Invalid switch %c\n%s", letter, help_hint);
    }
  }
  return 0;
}

// The value of --debug=: a whole number from 0 to 10.
static bool IsDebugLevel(const char* s) {
  const char* end = s;
  const unsigned long level = ReadDecimal(&end);
  return end != s && *end == 0 && level <= 10;
}

// The chip's transport when it is not the LPT port: an option of the
// transport table, one of them, given once.
static void ParseTransportOption(Options& o, const TransportRow& row, const char* arg,
                                 const char* text) {
  if (o.transport->option) Fatal(EXIT_SETTINGS, "%s", OnlyOneTransportMessage().c_str());
  std::string error;
  if (!row.parse(text, &o.transport_settings, &error)) {
    Fatal(EXIT_SETTINGS, "%s: %s\n", SafeText(arg).c_str(), error.c_str());
  }
  o.transport = &row;
}

// Options of this platform, which begin with two dashes.
static void ParseLongOption(Options& o, const char* arg) {
  const char* text = nullptr;
  if (strcmp(arg, "--sim") == 0) {
    o.sim_enabled = true;
  } else if (strncmp(arg, "--sim=", 6) == 0 && arg[6]) {
    o.sim_enabled = true;
    o.sim_file = arg + 6;
  } else if (strncmp(arg, "--port=", 7) == 0 && arg[7]) {
    o.port_device = arg + 7;
  } else if (strncmp(arg, "--debug=", 8) == 0 && IsDebugLevel(arg + 8)) {
    o.debug_level = atoi(arg + 8);
  } else if (strcmp(arg, "--byte-reads") == 0) {
    o.byte_reads = true;
  } else if (strcmp(arg, "--page-write") == 0) {
    o.page_write = true;
  } else if (strncmp(arg, "--user-row=", 11) == 0 && arg[11]) {
    o.user_row_file = arg + 11;
  } else if (strcmp(arg, "--progress=dots") == 0 || strcmp(arg, "--progress=percent") == 0) {
    o.progress = arg + 11;
  } else if (strcmp(arg, "--quiet") == 0) {
    o.quiet = true;
  } else if (strncmp(arg, "--log=", 6) == 0 && arg[6]) {
    o.log_file = arg + 6;
  } else if (strncmp(arg, "--station=", 10) == 0 && arg[10]) {
    o.station = arg + 10;
  } else if (strcmp(arg, "--repeat") == 0) {
    o.repeat = true;
  } else if (strcmp(arg, "--bad-checksums=accept") == 0) {
    o.bad_checksums = CHECKSUMS_ACCEPT;
  } else if (strcmp(arg, "--bad-checksums=refuse") == 0) {
    o.bad_checksums = CHECKSUMS_REFUSE;
  } else if (strncmp(arg, "--bad-checksums", 15) == 0) {
    Fatal(EXIT_SETTINGS,
          "Invalid option %s\nUse --bad-checksums=accept or --bad-checksums=refuse\n",
          SafeText(arg).c_str());
  } else if (const TransportRow* row = FindTransportOption(arg, &text)) {
    ParseTransportOption(o, *row, arg, text);
  } else if (strcmp(arg, "--help") == 0) {
    ShowHelp();
    ShowLongOptions();
    Fail(EXIT_OK);
  } else if (strcmp(arg, "--version") == 0) {
    Fail(EXIT_OK);
  } else {
    Fatal(EXIT_SETTINGS, "Invalid option %s\n%s", arg, long_help_hint);
  }
}

// A switch group may also begin with '/', but on this platform an argument
// such as /home/me/prog.hex is an absolute path: read as switches it would show
// the help and end with success, or refuse the file. A '/' argument that holds
// a further '/' is therefore a file name; no switch group contains one.
static bool IsSwitchGroup(const char* arg) {
  return arg[0] == '-' || (arg[0] == '/' && !strchr(arg + 1, '/'));
}

Options ParseCommandLine(int argc, char** argv) {
  Options o;
  o.transport = &transport_rows[0];
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-' && arg[1] == '-') {
      ParseLongOption(o, arg);
    } else if (arg[0] == '+') {
      ParseChipName(o, arg);
    } else if (IsSwitchGroup(arg)) {
      i += ParseSwitchGroup(o, argv, i, argc);
    } else {
      ParseFileName(o, arg);
    }
  }
  return o;
}
