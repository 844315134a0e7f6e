#include "base/settings.h"

const char* chip_name;
const char* code_file;
const char* data_file;
bool split_input;
int debug_level;
bool force_ops;
uint16_t delay_factor;
int adapter_kind;
const char* adapter_map_file;
bool outputs_hiz;
bool reset_inverted;
bool power_from_lpt;
int reset_inactive_us;
int blank_flags;
bool do_erase;
bool save_eeprom;
const char* fuse_list;
char lock_level;
bool erase_counter_on;
uint16_t erase_counter_value;
int osc_khz;
int sck_divider;
int lpt_number;
int lpt_base;
unsigned lpt_cycles_per_ms;
bool do_read;
bool do_verify;
bool verify_all;
int write_flags;
bool sim_enabled;
const char* sim_file;
const char* port_device;
bool byte_reads;
bool page_write;

void SetDefaultSettings() {
  chip_name = nullptr;
  code_file = nullptr;
  data_file = nullptr;
  split_input = true;
  debug_level = 0;
  force_ops = false;
  delay_factor = 2;
  adapter_kind = 0;
  adapter_map_file = nullptr;
  outputs_hiz = false;
  reset_inverted = false;
  power_from_lpt = false;
  reset_inactive_us = 2000;
  blank_flags = 0;
  do_erase = false;
  save_eeprom = false;
  fuse_list = nullptr;
  lock_level = 0;
  erase_counter_on = false;
  erase_counter_value = 0xFFFF;
  osc_khz = 800;
  sck_divider = 1;
  lpt_number = 0;
  lpt_base = 0;
  lpt_cycles_per_ms = 0;
  do_read = false;
  do_verify = false;
  verify_all = false;
  write_flags = 0;
  sim_enabled = false;
  sim_file = nullptr;
  port_device = nullptr;
  byte_reads = false;
  page_write = false;
}

// The settings hold their defaults before main() runs.
static const bool defaults_set = (SetDefaultSettings(), true);
