#include "base/settings.h"

const char* chip_name = nullptr;
const char* code_file = nullptr;
const char* data_file = nullptr;
bool split_input = true;
int debug_level = 0;
bool force_ops = false;
uint16_t delay_factor = 2;
int adapter_kind = NUDAP;
const char* adapter_map_file = nullptr;
bool outputs_hiz = false;
bool reset_inverted = false;
bool power_from_lpt = false;
int reset_inactive_us = 2000;
int blank_flags = 0;
bool do_erase = false;
bool save_eeprom = false;
const char* fuse_list = nullptr;
char lock_level = 0;
bool erase_counter_on = false;
uint16_t erase_counter_value = 0xFFFF;
int osc_khz = 800;
int sck_divider = 1;
int lpt_number = 0;
int lpt_base = 0;
unsigned lpt_cycles_per_ms = 0;
bool do_read = false;
bool do_verify = false;
bool verify_all = false;
int write_flags = 0;

bool sim_enabled = false;
const char* sim_file = nullptr;
const char* port_device = nullptr;
