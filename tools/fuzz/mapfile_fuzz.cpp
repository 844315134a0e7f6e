// Feeds arbitrary bytes to the pin-map file reader: every file that it
// accepts must give a wiring that the bit transfer can use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "adapter/lpt/adaptermap.h"
#include "base/messages.h"

static bool OneBit(uint32_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// What every accepted file guarantees to the rest of the adapter layer.
static void CheckAccepted(const LptWiring& w) {
  for (const SignalPin* out : {&w.mosi, &w.sck, &w.reset}) {
    if (out->reg != LPT_DATA || !OneBit(out->mask) || out->mask > 0x80) abort();
  }
  if (w.miso.reg != LPT_STATUS || !OneBit(w.miso.mask)) abort();
  if (w.xtal.reg != LPT_UNASSIGNED && (w.xtal.reg != LPT_DATA || !OneBit(w.xtal.mask))) abort();
  for (const SignalGroup* g : {&w.set, &w.power, &w.enable}) {
    if ((g->data_clear & g->data_set) || (g->ctrl_clear & g->ctrl_set)) abort();
    if ((g->data_clear | g->data_set) > 0xFF || (g->ctrl_clear | g->ctrl_set) > 0x0F) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!file) return 0;
  try {
    CheckAccepted(ReadAdapterMapFrom(file));
  } catch (const RunError&) {
  }
  fclose(file);
  return 0;
}
