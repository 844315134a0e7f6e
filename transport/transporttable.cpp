/*
 * Holds the constant table of transports and the two functions that walk it. One matches a
 * command-line argument to a row and hands back the text after the equals sign; the other builds
 * an error message from the option names. The functions behind the rows' pointers come from the
 * included row headers, so the table only ties them together. A compile-time check over the same
 * table stops a build in which a row is missing.
 */
#include "transport/transporttable.h"

#include <cstring>

#include "transport/arduinorow.h"
#include "transport/ftdirow.h"
#include "transport/linetransports.h"
#include "transport/lpt/lptrow.h"
#include "transport/usbasprow.h"

// The LPT port stays first and has a null option and a null parse, so code that walks the rows
// must test both before using them. An empty refuses leaves both its strings null, which means the
// transport takes those switches. Being constexpr lets the static_assert below read the rows, and
// the extern declaration in the header still gives the table external linkage.
constexpr TransportRow transport_rows[TRANSPORT_COUNT] = {
    {
        .option = nullptr,
        .syntax = "",
        .value_optional = false,
        .help = "",
        .lpt_switches = {.map_file = true, .others = true},
        .refuses = {},
        .parse = nullptr,
        .open = OpenLptRow,
        .log_names = LptLogNames,
    },
    {
        .option = "--gpio",
        .syntax = "CHIP:SCK,MOSI,MISO,RST[,XTAL]",
        .value_optional = false,
        .help = " --gpio=CHIP:SCK,MOSI,MISO,RST[,XTAL]\n"
                "\t\tthe chip on Linux GPIO lines: offsets on one GPIO chip\n"
                " --gpio=CHIP -am=FILE\n"
                "\t\tthe same, with the lines in a pin-map file (~ inverts one)\n",
        .lpt_switches = {.map_file = true},
        .refuses = {},
        .parse = ParseGpioRow,
        .open = OpenGpioRow,
        .log_names = GpioLogNames,
    },
    {
        .option = "--spidev",
        .syntax = "DEVICE:CHIP:RST",
        .value_optional = false,
        .help = " --spidev=DEVICE:CHIP:RST\n"
                "\t\tthe chip on a Linux spidev device, RST on a GPIO line\n",
        .lpt_switches = {},
        .refuses = {},
        .parse = ParseSpidevRow,
        .open = OpenSpidevRow,
        .log_names = SpidevLogNames,
    },
    {
        .option = "--ftdi",
        .syntax = "DEVICE",
        .value_optional = true,
        .help = " --ftdi\t\tthe chip on the one FTDI USB chip found, in bit-bang mode\n"
                " --ftdi=DEVICE\tthe FTDI chip of DEVICE: d:BUS/ADDR, i:VID:PID[:INDEX],\n"
                "\t\ts:VID:PID:SERIAL or a serial number\n",
        .lpt_switches = {.map_file = true},
        .refuses = {},
        .parse = ParseFtdiRow,
        .open = OpenFtdiRow,
        .log_names = FtdiLogNames,
    },
    {
        .option = "--usbasp",
        .syntax = "SERIAL",
        .value_optional = true,
        .help = " --usbasp\tthe chip on the one USBasp found (a firmware with AT89S support)\n"
                " --usbasp=SERIAL\n"
                "\t\tthe USBasp with this serial number\n",
        .lpt_switches = {},
        // The firmware drives RST and sends one 4-byte command per request.
        .refuses = {.reset_inverted = "the USBasp's firmware drives RST",
                    .page_write = "the USBasp sends one 4-byte command per request"},
        .parse = ParseUsbaspRow,
        .open = OpenUsbaspRow,
        .log_names = UsbaspLogNames,
    },
    {
        .option = "--arduino",
        .syntax = "PORT[:BAUD]",
        .value_optional = false,
        .help = " --arduino=PORT[:BAUD]\n"
                "\t\tthe chip behind an Arduino running the ArduinoISP sketch on the\n"
                "\t\tserial port PORT, at 19200 baud unless BAUD is given\n",
        .lpt_switches = {},
        // The sketch drives RST and takes one 4-byte command at a time.
        .refuses = {.reset_inverted = "the ArduinoISP sketch drives RST itself",
                    .page_write = "the ArduinoISP sketch takes one 4-byte command at a time"},
        .parse = ParseArduinoRow,
        .open = OpenArduinoRow,
        .log_names = ArduinoLogNames,
    },
};

// TRANSPORT_COUNT counts the rows given, no more: a row left out would be
// all zeros, without its help lines.
static constexpr bool EveryRowGiven() {
  for (const TransportRow& row : transport_rows) {
    // Tests for null, not for empty text: the LPT row's help is "" and passes, while a row left
    // out has a null pointer.
    if (!row.help) return false;
  }
  return true;
}
static_assert(EveryRowGiven(), "the transport table has fewer rows than TRANSPORT_COUNT");

const TransportRow* FindTransportOption(const char* arg, const char** text) {
  for (const TransportRow& row : transport_rows) {
    // The LPT row has no option, and strlen must not get its null pointer.
    if (!row.option) continue;
    const size_t length = strlen(row.option);
    if (strncmp(arg, row.option, length) != 0) continue;
    // The prefix match alone is not enough: "--gpiox=1" passes strncmp for "--gpio" but has 'x'
    // here, so it matches no row. The text points into arg and lives only as long as it does.
    if (arg[length] == '=') {
      *text = arg + length + 1;
      return &row;
    }
    // A bare "--gpio" needs a value, so it falls through to null with text left unset; "--ftdi"
    // and "--ftdi=" both give "".
    if (arg[length] == 0 && row.value_optional) {
      *text = "";
      return &row;
    }
  }
  return nullptr;
}

std::string OnlyOneTransportMessage() {
  std::string names;
  int left = 0;
  for (const TransportRow& row : transport_rows) left += row.option != nullptr;
  for (const TransportRow& row : transport_rows) {
    if (!row.option) continue;
    names += row.option;
    --left;
    // left now counts the names still to come. With five options it runs 4, 3, 2, 1, 0, which
    // gives "--gpio, --spidev, --ftdi, --usbasp and --arduino".
    names += left > 1 ? ", " : left == 1 ? " and " : "";
  }
  return "Only one of " + names + " can be given\n";
}
