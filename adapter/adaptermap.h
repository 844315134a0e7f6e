// Adapters described by the user in a pin-map file.
#pragma once

void OpenAdapterMap(const char* path, int base);
