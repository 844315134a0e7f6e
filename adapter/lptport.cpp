#include "adapter/lptport.h"

int LptBase(int n) {
  static const int bases[] = {0x378, 0x278, 0x3BC};
  return bases[n - 1];
}
