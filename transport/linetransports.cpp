#include "transport/linetransports.h"

#include <cstdio>

#include "base/messages.h"
#include "transport/gpiotransport.h"
#include "transport/spidevtransport.h"
#include "transport/transporttable.h"

// The lines come from --gpio=CHIP:SCK,MOSI,MISO,RST[,XTAL] or from the
// pin-map file of --gpio=CHIP -am=FILE, never from both.
std::unique_ptr<Transport> OpenGpioRow(const std::any& settings, const TransportRun& run,
                                       Releases&) {
  GpioWiring wiring = std::any_cast<const GpioWiring&>(settings);
  if (run.map_file) {
    if (wiring.lines_given) {
      Fatal(EXIT_SETTINGS,
            "-am=FILE gives the GPIO lines: name only the chip with it (--gpio=CHIP)\n");
    }
    const BitbangMap map = ReadBitbangMapFile(run.map_file, gpio_map_lines);
    printf("Adapter '%s'\n", map.name.c_str());
    SetGpioMapLines(map, &wiring);
  } else if (!wiring.lines_given) {
    Fatal(EXIT_SETTINGS, "%s: give the chip and the lines: CHIP:SCK,MOSI,MISO,RST[,XTAL]\n",
          SafeText("--gpio=" + wiring.chip).c_str());
  }
  return std::make_unique<GpioTransport>(wiring, run.osc_khz, run.reset_inverted);
}

std::unique_ptr<Transport> OpenSpidevRow(const std::any& settings, const TransportRun& run,
                                         Releases&) {
  return std::make_unique<SpidevTransport>(std::any_cast<const SpidevWiring&>(settings),
                                           run.osc_khz, run.reset_inverted);
}
