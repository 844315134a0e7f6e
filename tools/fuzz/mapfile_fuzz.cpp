// Feeds arbitrary bytes to the pin-map reader and each of its binders: the
// LPT port's, and the bit-bang one on the FTDI chip's line names and on GPIO
// offsets. Every file that a binder accepts must give a wiring that its
// transport can use, and every refusal a message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <string>

#include "base/messages.h"
#include "transport/ftditransport.h"
#include "transport/gpiooptions.h"
#include "transport/lpt/adaptermap.h"
#include "transport/pinmap.h"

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

// Each of the four SPI signals on a line of its own, every line at most
// max_line, and a name that is safe to print.
static void CheckAccepted(const BitbangMap& map, int max_line) {
  std::vector<int> used;
  for (const MapLine* line : {&map.sck, &map.mosi, &map.miso, &map.rst, &map.xtal}) {
    if (line == &map.xtal && line->line < 0) continue;
    if (line->line < 0 || line->line > max_line) abort();
    if (std::find(used.begin(), used.end(), line->line) != used.end()) abort();
    used.push_back(line->line);
  }
  for (unsigned char c : map.name) {
    if (c < ' ' || c > '~') abort();
  }
}

// A refusal is one message that ends its line.
static void CheckRefused(const std::string& error) {
  if (error.empty() || error.back() != '\n') abort();
}

// What the reader gives each binder: every piece without its "~", and an
// error only where reading stopped.
static void CheckRead(const PinMap& map) {
  for (const PinMapEntry& entry : map.entries) {
    if (!entry.line.empty() && entry.line[0] == '~' && !entry.inverted) abort();
  }
  if (!map.error.empty()) CheckRefused(map.error);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRead(ReadPinMap(text, LPT_MAP_RULES));
  CheckRead(ReadPinMap(text, BITBANG_MAP_RULES));
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!file) return 0;
  try {
    CheckAccepted(ReadAdapterMapFrom(file));
  } catch (const RunError&) {
  }
  fclose(file);
  const struct {
    const BitbangLineNames* names;
    int max_line;
  } binders[] = {{&ftdi_map_lines, 7}, {&gpio_map_lines, int(GPIO_OFFSET_MAX)}};
  for (const auto& binder : binders) {
    BitbangMap map;
    std::string error;
    if (ReadBitbangMap(text, *binder.names, &map, &error)) {
      CheckAccepted(map, binder.max_line);
    } else {
      CheckRefused(error);
    }
  }
  return 0;
}
