#include "platform/port.h"

#include <string>

#include "base/messages.h"
#include "platform/portdriver.h"
#include "platform/portprobe.h"
#include "platform/simport.h"

static const char use_sim[] =
    "Without a parallel port: --ftdi for an FTDI USB chip, --usbasp for a USBasp, --arduino for "
    "an Arduino running ArduinoISP (kestrel --help tells how).\n"
    "Use --sim to run against a simulated target.\n";

// The port driver library, where a port answers at base through it.
static std::unique_ptr<Port> OpenPortDriver(unsigned base) {
  const char* library = nullptr;
  std::string tried;
  std::unique_ptr<Port> driver = PortDriverOpen(&library, &tried);
  if (!driver) {
    Fatal(EXIT_SETTINGS,
          "No LPT port at 0x%X: no port driver library could be loaded (%s).\nInstall a port "
          "driver that offers the DLPortIO or the InpOut32 interface.\n%s",
          base, tried.c_str(), use_sim);
  }
  const char* silence = nullptr;
  if (!PortAnswers(*driver, base, &silence)) {
    driver->Close();
    Fatal(EXIT_SETTINGS,
          "No LPT port at 0x%X: nothing answers there through %s (%s).\nName the port's base "
          "address with -p.\n%s",
          base, library, silence, use_sim);
  }
  Trace(1, "\t%% LPT port: port driver %s\n", library);
  return driver;
}

static std::unique_ptr<Port> OpenBackend(const PortChoice& choice, unsigned base) {
  if (choice.sim) {
    Trace(1, "\t%% LPT port: the simulated target (--sim)\n");
    return SimPortOpen(choice.sim_settings, base);
  }
  if (choice.device) {
    Fatal(EXIT_SETTINGS, "--port=%s: Windows has no ppdev devices; name the LPT port with -p\n",
          choice.device);
  }
  return OpenPortDriver(base);
}

OpenedPort OpenPort(const PortChoice& choice, unsigned base) {
  return PortOpened(OpenBackend(choice, base), base);
}
