// The parsed command line: one value that the switch parser fills and every
// later step reads. After parsing it is read-only; what a run derives from it
// (the port base, the chip's timings, the erase count) lives in the objects
// that derive it. It owns its texts: the arguments are left as they were, so
// that each chip of a series parses the same command line.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/memory.h"                // BlankFlags
#include "transport/lpt/lptsettings.h"  // AdapterKind

struct TransportRow;          // transport/transporttable.h
enum BadChecksums : uint8_t;  // image/hexio.h

// Bits of Options::write_flags.
enum WriteFlags {
  WRITE_ON = 1,    // -w
  WRITE_FILL = 2,  // '+': fill and test the gaps of the data memory
  WRITE_POLL = 4,  // 'p': write with polling
};

// Values of SpecialCommand::target.
enum SpecialTarget {
  NO_COMMAND = 0,
  CODE_PLAIN = 1,  // -c*
  CODE_LDI = 2,    // -c?: the value goes into the immediates of LDI words
  DATA_PLAIN = 3,  // -d*
};

// One special data command as given on the command line; all empty when the
// command line has none.
struct SpecialCommand {
  SpecialTarget target = NO_COMMAND;
  int32_t count = 0;           // number of value bytes
  uint32_t address = 0;        // destination in the target memory
  int32_t value = 0;           // OSCCAL: its number
  std::string file;            // SERNO: the serial-number file
  std::vector<uint8_t> bytes;  // BYTES: count bytes
};

struct Options {
  // The texts of the command line; none where it gives none.
  std::optional<std::string> chip_name;
  std::optional<std::string> code_file;
  std::optional<std::string> data_file;
  bool split_input = true;      // one file: its part above the code size is the data
  bool code_by_switch = false;  // -c was given with a file name
  int debug_level = 0;
  bool force_ops = false;
  uint16_t delay_factor = 2;
  AdapterKind adapter_kind = NUDAP;
  std::optional<std::string> adapter_map_file;
  bool outputs_hiz = false;
  bool reset_inverted = false;
  bool power_from_lpt = false;
  int reset_inactive_us = 2000;
  BlankFlags blank_flags;  // -b: the memories to blank-check
  bool do_erase = false;
  bool save_eeprom = false;
  // -F: the fuse list, upper case, for a chip with fuses (chip/fuses.h);
  // written after the memories, compared with -v.
  std::optional<std::string> fuse_list;
  char lock_level = 0;  // '1'..'3', or 0 for no -l
  bool erase_counter_on = false;
  uint16_t erase_counter_value = 0xFFFF;  // forced by -n N; 0xFFFF when not
  int osc_khz = 800;
  bool osc_given = false;  // -o was on the command line
  int sck_divider = 1;
  int lpt_number = 0;
  int lpt_base = 0;
  unsigned lpt_cycles_per_ms = 0;  // forced by -p N,rate; 0 when not forced
  bool do_read = false;
  bool do_verify = false;
  bool verify_all = false;
  int write_flags = 0;  // WriteFlags

  // Long options of this platform: the simulated target and the ppdev node.
  bool sim_enabled = false;
  std::optional<std::string> sim_file;       // --sim=FILE; none for a target in memory
  std::optional<std::string> port_device;    // --port=DEVICE; none to look one up
  bool byte_reads = false;                   // --byte-reads: one read command per byte
  bool page_write = false;                   // --page-write: memories in page writes
  std::optional<std::string> user_row_file;  // --user-row=FILE: the user signature row
  // The chip's transport: the LPT port unless an option of the transport
  // table (--gpio=, --ftdi[=DEVICE], ...) names another, at most one (the
  // parser sets the LPT port's row first) and its option's value as the row
  // parsed it.
  const TransportRow* transport = nullptr;
  std::any transport_settings;
  // What the run shows and keeps: --progress=dots|percent (a live line on
  // a terminal otherwise), --quiet (only the result line and errors),
  // --log=FILE (a JSON line per run) with --station=NAME, and --repeat
  // (chip after chip until Ctrl-C).
  std::optional<std::string> progress;
  bool quiet = false;
  std::optional<std::string> log_file;
  std::optional<std::string> station;
  bool repeat = false;
  // --bad-checksums=accept or =refuse: the answer to the checksum question,
  // given beforehand; without it the question is asked on a terminal only.
  std::optional<BadChecksums> bad_checksums;

  // The special data commands.
  SpecialCommand osccal;
  SpecialCommand serno;
  SpecialCommand bytes;
};
