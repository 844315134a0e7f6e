// Feeds arbitrary bytes to the pin-map file reader. Its Fatal throws (see
// fuzz_messages.cpp), the records are put back before each input, and every
// file that is accepted must leave records that the bit transfer can use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "adapter/adaptermap.h"
#include "adapter/adapters.h"
#include "adapter/lptport.h"
#include "platform/port.h"
#include "tools/fuzz/fuzz_messages.h"

// What the reader needs of the rest of the program.
const char* adapter_name = nullptr;
const PortBackend* port_backend = nullptr;
const char* AdapterNameText() { return adapter_name ? adapter_name : "(null)"; }
void OpenAdapter(int, int) { abort(); }  // the reader never opens the port

static void ResetRecords() {
  mosi_pin = sck_pin = reset_pin = xtal_pin = UnassignedSignal(LPT_OUTPUT);
  miso_pin = UnassignedSignal(LPT_INPUT);
  set_group = power_group = enable_group = SignalGroup{};
  for (bool& used : lpt_pin_used) used = false;
  adapter_name = nullptr;
}

static bool OneBit(uint32_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// What every accepted file guarantees to the rest of the adapter layer.
static void CheckAccepted() {
  for (const SignalPin* out : {&mosi_pin, &sck_pin, &reset_pin}) {
    if (out->reg != LPT_DATA || !OneBit(out->mask) || out->mask > 0x80) abort();
  }
  if (miso_pin.reg != LPT_STATUS || !OneBit(miso_pin.mask)) abort();
  if (xtal_pin.reg != LPT_UNASSIGNED && (xtal_pin.reg != LPT_DATA || !OneBit(xtal_pin.mask))) {
    abort();
  }
  for (const SignalGroup* g : {&set_group, &power_group, &enable_group}) {
    if ((g->data_clear & g->data_set) || (g->ctrl_clear & g->ctrl_set)) abort();
    if ((g->data_clear | g->data_set) > 0xFF || (g->ctrl_clear | g->ctrl_set) > 0x0F) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!file) return 0;
  ResetRecords();
  try {
    ReadAdapterMapFrom(file);
    CheckAccepted();
  } catch (const FuzzFatal&) {
  }
  fclose(file);
  return 0;
}
