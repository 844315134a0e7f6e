// The transports, one row each: the option that chooses it and its syntax,
// its line on the --help page, which switches of the LPT port it takes, the
// parser of its option's value and its open. The command line, the help
// page, the refusal of switches that mean nothing to a transport and the run
// driver only walk this table; a new transport is its own files and a row.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "base/releases.h"
#include "platform/port.h"
#include "transport/lpt/lpttransport.h"
#include "transport/transport.h"

// Switches of the LPT port that a transport takes, or that a command line
// gives; -ar and -o mean the same on every transport.
struct LptSwitches {
  bool map_file = false;  // -am=FILE: a pin-map file of the transport's own lines
  bool others = false;    // the other -a switches, -p, --port and --sim: the LPT port itself
};

// Why a transport refuses a switch that the others take; null where it
// takes it.
struct RefusedSwitches {
  const char* reset_inverted;  // -ar
  const char* page_write;      // --page-write
};

// What the run gives every transport's open besides its own settings: the
// chip's clock, the reset polarity, the pin-map file and the switches that
// only the LPT port reads.
struct TransportRun {
  unsigned osc_khz = 800;          // -o; 0: kestrel generates the chip's clock on XTAL
  bool osc_given = false;          // -o was given (else osc_khz is its default)
  const char* chip_name = "";      // the requested chip, a device table name
  bool reset_inverted = false;     // -ar
  const char* map_file = nullptr;  // -am=FILE; null when not given
  LptSettings lpt;                 // -a, -o, -p N,us and -!
  unsigned lpt_base = 0;           // the port's base address (-p)
  PortChoice port;                 // --sim and --port; the simulated cable from -a
};

// How the run's log names the transport and its adapter.
struct TransportLogNames {
  std::string transport;  // "lpt", "sim", "ftdi", "gpio", "spidev", "usbasp", "arduino"
  std::string adapter;    // the cable, or the USB chip as the option names it; may be empty
};

struct TransportRow {
  const char* option;        // "--gpio"; null for the LPT port, the default row
  const char* syntax;        // the value's syntax after "="
  bool value_optional;       // the option also stands alone, without "=VALUE"
  const char* help;          // its lines on the --help page
  LptSwitches lpt_switches;  // those that it takes
  RefusedSwitches refuses;   // switches of every transport that it does not take
  // The option's value (without "option="): its settings, or false with
  // error set for a message of the form "--gpio=TEXT: ERROR". Null for the
  // LPT port, whose settings are the run's switches.
  bool (*parse)(const std::string& text, std::any* settings, std::string* error);
  // Opens the transport (nothing is switched on yet). Whatever the open
  // switches on or keeps open says in releases how to let it go.
  std::unique_ptr<Transport> (*open)(const std::any& settings, const TransportRun& run,
                                     Releases& releases);
  TransportLogNames (*log_names)(const std::any& settings, const TransportRun& run);
};

// The rows, the LPT port first: the transport of a run that names none.
constexpr int TRANSPORT_COUNT = 6;
extern const TransportRow transport_rows[TRANSPORT_COUNT];

// The row whose option the argument is ("--gpio=...", "--ftdi"), with text
// set to the value after "=" ("" for an option that stands alone); null when
// the argument names no transport.
const TransportRow* FindTransportOption(const char* arg, const char** text);
// "Only one of --gpio, --spidev, --ftdi and --usbasp can be given\n"
std::string OnlyOneTransportMessage();
