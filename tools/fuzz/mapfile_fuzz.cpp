// Feeds arbitrary bytes to the pin-map file readers, the LPT port's and the
// FTDI chip's: every file that one accepts must give a wiring that the bit
// transfer can use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <string>

#include "transport/ftditransport.h"
#include "transport/lpt/adaptermap.h"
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

// Each of the four SPI signals on a line of its own, every line one of the
// eight, and a name that is safe to print.
static void CheckAccepted(const BitbangPins& pins, const std::string& name) {
  unsigned used = 0;
  for (const BitbangLine* line : {&pins.sck, &pins.mosi, &pins.miso, &pins.rst, &pins.xtal}) {
    if (line == &pins.xtal && line->line < 0) continue;
    if (line->line < 0 || line->line > 7 || (used & (1u << line->line))) abort();
    used |= 1u << line->line;
  }
  for (unsigned char c : name) {
    if (c < ' ' || c > '~') abort();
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
  BitbangPins pins;
  std::string name, error;
  if (ParseFtdiMap(std::string(reinterpret_cast<const char*>(data), size), &pins, &name, &error)) {
    CheckAccepted(pins, name);
  } else if (error.empty() || error.back() != '\n') {
    abort();
  }
  return 0;
}
