#include "adapter/adaptermap.h"

#include "programmer/messages.h"

void OpenAdapterMap(const char*, int) {
  Fatal(EXIT_SETTINGS, "Adapter pin-map files are not available yet\n");
}
