// The run settings: process-wide values set once by the switch parser and read
// by every layer of the program. They stay as parsed: what later steps derive
// from them (the port base, the port's rate, the erase count) lives in the
// module that derives it.
#pragma once

#include <cstdint>

// Bits of write_flags.
enum WriteFlags {
  WRITE_ON = 1,    // -w
  WRITE_FILL = 2,  // '+': fill and test the gaps of the data memory
  WRITE_POLL = 4,  // 'p': write with polling
};

// Bits of blank_flags.
enum BlankFlags { BLANK_CODE = 1, BLANK_DATA = 2 };

extern const char* chip_name;
extern const char* code_file;
extern const char* data_file;
extern bool split_input;
extern int debug_level;
extern bool force_ops;
extern uint16_t delay_factor;
extern int adapter_kind;  // an AdapterKind of the adapter layer; 0: wires only
extern const char* adapter_map_file;
extern bool outputs_hiz;
extern bool reset_inverted;
extern bool power_from_lpt;
extern int reset_inactive_us;
extern int blank_flags;
extern bool do_erase;
extern bool save_eeprom;
extern const char* fuse_list;
extern char lock_level;
extern bool erase_counter_on;
extern uint16_t erase_counter_value;
extern int osc_khz;
extern int sck_divider;
extern int lpt_number;
extern int lpt_base;
extern unsigned lpt_cycles_per_ms;  // forced by -p N,rate; 0 when not forced
extern bool do_read;
extern bool do_verify;
extern bool verify_all;
extern int write_flags;

// Long options of this platform: the simulated target and the ppdev node.
extern bool sim_enabled;
extern const char* sim_file;     // --sim=FILE; null for a target in memory
extern const char* port_device;  // --port=DEVICE; null to look one up
extern bool byte_reads;          // --byte-reads: one read command per byte
extern bool page_write;          // --page-write: code memory in page writes

// Gives every setting its default, as before the command line is parsed.
void SetDefaultSettings();
