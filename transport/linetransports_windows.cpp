/*
 * Both openers end in Fatal before producing a transport, so neither needs a return statement and
 * their arguments stay unnamed.
 */
#include "transport/linetransports.h"

#include "base/messages.h"

std::unique_ptr<Transport> OpenGpioRow(const std::any&, const TransportRun&, Releases&) {
  Fatal(EXIT_SETTINGS, "--gpio: Windows has no GPIO lines; name the LPT port with -p\n");
}

std::unique_ptr<Transport> OpenSpidevRow(const std::any&, const TransportRun&, Releases&) {
  Fatal(EXIT_SETTINGS, "--spidev: Windows has no spidev devices; name the LPT port with -p\n");
}
