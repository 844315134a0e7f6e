#include "programmer/driver.h"

int main(int argc, char** argv) { return RunKestrel(argc, argv); }
