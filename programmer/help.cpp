#include "programmer/help.h"

#include <cstdio>

#include "chip/device.h"
#include "platform/console.h"
#include "transport/transporttable.h"

static const char* const help_pages[] = {
    "Use:\tkestrel [SWITCHES] [[-c] cfile]\n"
    "\tSwitches ( # represent number)\n"
    "\n"
    " -?,-h\t this help\n"
    " +<nam>\tforce chip to specified by name <nam> (list see below)\n"
    " -p#[,#]\n"
    "\tfirst  # (hex) -- set LPT port number (#=1..3)\n"
    "\t    or base address (#>100h). Default is 2 (LPT2)\n"
    "\tsecond # (decimal) -- force LPT speed to # microseconds\n"
    " -aX\t'adapter' group (default NUDAP)\n"
    "\t-am=mapfile.txt - adapter pin mapping file\n"
    "\t-ab  Altera ByteBlaster, ByteBlasterMV or ByteBlaster-II\n"
    "\t-as  STK200 or STK300 adapter\n"
    "\t-ax  XILINX parallel download cable\n"
    "\t-az  \"doZyCable\" (turn LPT outputs to hi-Z after programming)\n"
    "\t-ar  reverse Reset polarity\n"
    "\t-ai# Inactive reset time, #=time_in_mS\n"
    "\t-ap  chip powered from free LPT data outputs\n"
    " -o#[Hz|kHz|MHz] define oscillator frequency, default units is kHz\n"
    "\tdefault frequency is 800kHz\n"
    " -o0[,#] osprey must generate XTAL, #=additional divider for SCK\n"
    " -1, -2, -3, -4, -5\n"
    "\tset programming delays 1.5, 2, 3, 4, 5 times longer\n"
    "\t(for low voltage programming)\n",

    " -%\tprint some debug info (use -%% in .bat files)\n"
    " -!\tforce operations even chip not detected\n"
    " -n#\tUse last 2 bytes of code memory for erase counter\n"
    "\t# force counter to specified value\n"
    " -c\tmark Code file name\n"
    " -e\tErase\n"
    " -b\tBlank check\n"
    " -r\tRead from chip to file\n"
    " -w[p]\tWrite from file to chip\n"
    "\t'p' use polling\n"
    " -v[+]\tVerify chip with file\n"
    "\t'+' enable testing of locations not mentioned in files\n"
    " -l#\tLock chip to level #=1 (LB1 programmed), 2 (LB1, LB2 programmed) or 3 (LB1-LB3 "
    "programmed)\n",

    nullptr,
};

static const char long_options_page[] =
    "Long options\n"
    " --sim\t\tuse a simulated target: a fresh, erased chip of the type named with +\n"
    " --sim=FILE\tuse a simulated target kept in FILE (created when missing)\n"
#ifdef _WIN32
    " --port=DEVICE\ta Linux ppdev device node: not on Windows, where -p names\n"
    "\t\tthe LPT port\n"
#else
    " --port=DEVICE\tuse this ppdev device node, for example /dev/parport0\n"
#endif
    " --debug=N\tshow the traces up to level N, 0 to 10 (-% is level 10)\n"
    " --byte-reads\tread, verify and blank-check with one command per byte,\n"
    "\t\tfor a chip that does not answer page reads\n"
    " --page-write\twrite the memories a page at a time (the chips are listed\n"
    "\t\tin byte mode)\n"
    " --user-row=FILE\n"
    "\t\tthe user signature row (89S8253) in a HEX file: read with -r,\n"
    "\t\twritten with -w, compared with -v\n";
// After the transports' lines.
static const char long_options_tail[] =
    " --progress=percent\n"
    "\t\tshow each pass as bare percentages, one a line\n"
    " --progress=dots\n"
    "\t\tshow each pass as its dots, also on a terminal\n"
    " --quiet\tshow only the result line and the errors\n"
    " --log=FILE\tappend one JSON line per run to FILE\n"
    " --station=NAME\tthe station's name in the log\n"
    " --repeat\tprogram chip after chip: wait for the chip to be removed and\n"
    "\t\tthe next one to answer; Ctrl-C ends the series\n"
    " --bad-checksums=accept, --bad-checksums=refuse\n"
    "\t\tthe answer to the question about a HEX line whose checksum\n"
    "\t\tis wrong, given beforehand; without it the question is asked\n"
    "\t\tonly when standard input is a terminal, else the run stops\n"
    " --help\t\tthis help, followed by this page\n"
    " --version\tprint the banner and end\n";

static const char key_prompt[] = "... press any key";

// A tab moves the cursor of a terminal without overwriting what it passes,
// so the prompt is erased with blanks of its own length.
void WaitKey() {
  fputs(key_prompt, stdout);
  ReadKey();
  printf("\r%*s\r", static_cast<int>(sizeof key_prompt - 1), "");
}

static void ShowDeviceList() {
  int k = 5;
  for (const DeviceInfo* row = device_table; row->dev_name; ++row) {
    if (row->flags & hidden) continue;
    printf(" %c %s", (row->flags & untested) ? '*' : ' ', row->dev_name);
    if (--k == 0 || (row->flags & list_break)) {
      putchar('\n');
      k = 5;
    } else {
      putchar('\t');
    }
  }
  putchar('\n');
}

void ShowHelp() {
  const bool terminal = StdoutIsTerminal();
  for (const char* const* page = help_pages; *page; ++page) {
    fputs(*page, stdout);
    if (terminal) WaitKey();
  }
  puts("\nSupported devices, '*' - not (fully) tested");
  ShowDeviceList();
  if (terminal) WaitKey();
}

void ShowLongOptions() {
  fputs(long_options_page, stdout);
  for (const TransportRow& row : transport_rows) fputs(row.help, stdout);
  fputs(long_options_tail, stdout);
  if (StdoutIsTerminal()) WaitKey();
}
