// The usage pages and the list of supported devices.
#pragma once

void ShowHelp();
// The page of long options that --help adds after the usage pages.
void ShowLongOptions();
void WaitKey();
