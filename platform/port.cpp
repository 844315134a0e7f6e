#include "platform/port.h"

#include "programmer/messages.h"

const PortBackend* port_backend = nullptr;

void PortUse(const PortBackend* backend) { port_backend = backend; }

void PortOpen(unsigned) { Fatal(EXIT_SETTINGS, "LPT port access is not available yet\n"); }
