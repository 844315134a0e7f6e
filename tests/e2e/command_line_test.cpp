// What a user sees for every command line that the parser or the run driver
// refuses, and for the help: the exact output after the echoed command, and
// the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/no_port.h"

namespace {

const std::string hint = "For short help type\n\tkestrel -h\n";
const std::string long_hint = "For the long options type\n\tkestrel --help\n";

std::string InvalidValue(const std::string& rest, char letter) {
  return "Invalid value '" + rest + "' for switch " + letter + "\n\n" + hint + "\n";
}

// What -p is, after a value it refuses; with a chip name where the
// general-purpose AVR programmer takes its part, also how the chip is named.
std::string InvalidPort(const std::string& rest, char letter, bool chip = false) {
  return InvalidValue(rest, letter) +
         "-p names the LPT port here: -p1 to -p3, or its base address in hex (-p378)" +
         (chip ? "; the chip is named with +, as in +89S52" : "") + "\n";
}

const std::string devices_hint =
    "kestrel programs the 89S51, 89LS51, 89S52, 89LS52, 89S8253, 89S2051 or 89S4051 (+89S52 or "
    "+at89s52)\n";
const std::string file_switch_hint =
    "-c names the code file and -d the data file here; the programmer is chosen with -a (LPT "
    "cables), --ftdi, --gpio or --spidev\n";

struct Case {
  std::vector<std::string> args;
  std::string output;  // after the "Command:" line
  int status;
};

std::string Line(const std::vector<std::string>& args) {
  std::string line = "kestrel";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const RunResult run = RunKestrel(c.args);
    EXPECT_EQ(AfterCommand(run.out), c.output) << Line(c.args);
    EXPECT_EQ(run.status, c.status) << Line(c.args);
    EXPECT_EQ(run.err, "") << Line(c.args);
  }
}

TEST(CommandLine, NoArgumentsPrintsTheBannerAndTheHint) {
  const RunResult run = RunKestrel({});
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(std::string(banner_pattern) + "Nothing to do!\n" + hint + "\n")))
      << run.out;
  EXPECT_EQ(run.out.find("Command:"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, EveryRunEchoesItsCommandAfterTheBanner) {
  const RunResult run = RunKestrel({"+at89s52", "-q", "x y"});
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(std::string(banner_pattern) + "Command: \\+at89s52 -q x y\n[\\s\\S]*")))
      << run.out;
}

TEST(CommandLine, VersionPrintsOnlyTheBanner) {
  const RunResult run = RunKestrel({"--version"});
  EXPECT_TRUE(std::regex_match(run.out, std::regex(banner_pattern))) << run.out;
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, ParserErrors) {
  Check({
      {{"+"}, "Chip name required for '+'\n", 70},
      {{"+89s53"}, "Unsupported device 89S53\n" + devices_hint, 70},
      {{"+at89c51"}, "Unsupported device 89C51\n" + devices_hint, 70},
      {{"+89S52", "a.hex", "b.hex", "c.hex"}, "Too many files\n", 70},
      {{"+89S52", "-ca.hex", "-db.hex", "c.hex"}, "Too many files\n", 70},
      {{"+89S52", "a.hex", "-cb.hex"},
       "\tCan't use two files for CODE memory\na.hex\nb.hex\n" + file_switch_hint,
       70},
      {{"+89S52", "-da.hex", "-d", "b.hex"},
       "\tCan't use two files for DATA memory\na.hex\nb.hex\n" + file_switch_hint,
       70},
      {{"+89S52", "-U", "flash:w:prog.hex:i"},
       "Invalid switch U\n" + hint +
           "kestrel has no -U: give the operations and the file, as in kestrel +89S52 -evw "
           "prog.hex (erase, verify, write) or kestrel +89S52 -r back.hex (read)\n",
       70},
      {{"+89S52", "--bad-checksums=yes"},
       "Invalid option --bad-checksums=yes\nUse --bad-checksums=accept or "
       "--bad-checksums=refuse\n",
       70},
      {{"+89S52", "-c"}, "File name required for -C\n", 70},
      {{"+89S52", "-d"}, "File name required for -D\n", 70},
      {{"+89S52", "-ai"}, "Value required for switch '-ai'\n", 70},
      {{"+89S52", "-aix"}, "Value required for switch '-ai'\n", 70},
      {{"+89S52", "-Fa", "-Fb"},
       "Only one -F switch can be used, place all fuses in one switch\n",
       70},
      {{"+89S52", "-q"}, "Invalid switch q\n" + hint, 70},
      {{"+89S52", "-eQ"}, "Invalid switch Q\n" + hint, 70},
      {{"-q", "-h"}, "Invalid switch q\n" + hint, 70},
      {{"+89S52", "--bogus"}, "Invalid option --bogus\n" + long_hint, 70},
      {{"+89S52", "--sim="}, "Invalid option --sim=\n" + long_hint, 70},
      {{"+89S52", "--debug=11"}, "Invalid option --debug=11\n" + long_hint, 70},
      {{"+89S52", "--debug="}, "Invalid option --debug=\n" + long_hint, 70},
      {{"+89S52", "--debug=-1"}, "Invalid option --debug=-1\n" + long_hint, 70},
      {{"+89S52", "--debug=2x"}, "Invalid option --debug=2x\n" + long_hint, 70},
      {{"+89S52", "-o500hz"}, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n", 70},
      {{"+89S52", "-o40001"}, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n", 70},
      {{"+89S52", "-o0.5"}, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n", 70},
      // Not 0, though too small for the parser's number, or after the scale.
      {{"+89S52", "-o1e-50"}, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n", 70},
      {{"+89S52", "-o1e-44Hz"}, "-o: OSC frequency must be 0 or from 1 to 40000kHz\n", 70},
      {{"+89S52", "-o8000,2"}, "-o: divider can be used only with -o0 form of the switch\n", 70},
      {{"+89S52", "-o0,2", "-o8000"},
       "-o: divider can be used only with -o0 form of the switch\n",
       70},
  });
}

TEST(CommandLine, InvalidValues) {
  Check({
      {{"+89S52", "-wv"}, InvalidValue("v", 'w'), 70},
      {{"+89S52", "-Wpx"}, InvalidValue("x", 'W'), 70},
      {{"+89S52", "-bx"}, InvalidValue("x", 'b'), 70},
      {{"+89S52", "-l"}, InvalidValue("", 'l'), 70},
      {{"+89S52", "-l+"}, InvalidValue("", 'l'), 70},
      {{"+89S52", "-l4"}, InvalidValue("4", 'l'), 70},
      {{"+89S52", "-L0"}, InvalidValue("0", 'L'), 70},
      {{"+89S52", "-n0"}, InvalidValue("0", 'n'), 70},
      {{"+89S52", "-n65535"}, InvalidValue("65535", 'n'), 70},
      {{"+89S52", "-n99999999999999999999"}, InvalidValue("99999999999999999999", 'n'), 70},
      {{"+89S52", "-nw"}, InvalidValue("w", 'n'), 70},
      {{"+89S52", "-o8kz"}, InvalidValue("8kz", 'o'), 70},
      {{"+89S52", "-o"}, InvalidValue("", 'o'), 70},
      {{"+89S52", "-o,4"}, InvalidValue("", 'o'), 70},
      {{"+89S52", "-onan"}, InvalidValue("nan", 'o'), 70},
      {{"+89S52", "-o0,33"}, InvalidValue("0,33", 'o'), 70},
      {{"+89S52", "-o0,x"}, InvalidValue("0,x", 'o'), 70},
      {{"+89S52", "-p4"}, InvalidPort("4", 'p'), 70},
      {{"+89S52", "-p0"}, InvalidPort("0", 'p'), 70},
      {{"+89S52", "-pFF"}, InvalidPort("FF", 'p'), 70},
      {{"+89S52", "-P2,10"}, InvalidPort("2,10", 'P'), 70},
      {{"+89S52", "-p2,0.09"}, InvalidPort("2,0.09", 'p'), 70},
      {{"+89S52", "-pz"}, InvalidPort("z", 'p'), 70},
      {{"+89S52", "-p10378"}, InvalidPort("10378", 'p'), 70},
      // The part as the general-purpose AVR programmer takes it.
      {{"-p", "89s52"}, InvalidPort("", 'p', true), 70},
      {{"-pat89s52"}, InvalidPort("at89s52", 'p', true), 70},
      {{"+89S52", "-ai0"}, InvalidValue("0", 'a'), 70},
      {{"+89S52", "-ai20000"}, InvalidValue("20000", 'a'), 70},
      {{"+89S52", "-abw"}, InvalidValue("w", 'a'), 70},
      {{"+89S52", "-Aq"}, InvalidValue("q", 'A'), 70},
  });
}

// These runs pass the parser: one that went on would open the port.
TEST(CommandLine, RunDriverChecksBeforeThePortIsOpened) {
  SkipUnlessNoPort();
  Check({
      {{"-r"}, "Chip name must be specified\n", 70},
      {{"prog.hex", "-ew"}, "Chip name must be specified\n", 70},
      {{"+89S52", "-p1", "-p278"}, "Conflict between selected LPT number (1) and base (278)\n", 70},
      {{"+89S52", "-p3bc", "-p2"}, "Conflict between selected LPT number (2) and base (3BC)\n", 70},
  });
}

const std::string help_text =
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
    "\t(for low voltage programming)\n"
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
    "programmed)\n"
    "\n"
    "Supported devices, '*' - not (fully) tested\n"
    " * 89S51\t * 89LS51\t * 89S52\t * 89LS52\t * 89S8253\n"
    " * 89S2051\t * 89S4051\t\n";
// -h names the long options of the transports after its text.
const std::string transports_hint =
    "For FTDI USB chips, GPIO lines, SPI and the simulated target type\n\tkestrel --help\n";

TEST(CommandLine, HelpIntoAFileHasEveryPageAndNoPause) {
  for (const char* help : {"-h", "-?", "/H", "-!h"}) {
    const RunResult run = RunKestrel({help, "-q"});
    EXPECT_TRUE(
        std::regex_match(run.out.substr(0, run.out.find("Command:")), std::regex(banner_pattern)));
    EXPECT_EQ(AfterCommand(run.out), help_text + transports_hint) << help;
    EXPECT_EQ(run.out.find("press any key"), std::string::npos);
    EXPECT_EQ(run.status, 0);
  }
}

// Runs kestrel -h with standard input and output on a terminal whose input
// already holds the keys; gives the output and the exit status. The terminal
// neither echoes nor changes newlines, so the output is what was printed.
RunResult HelpOnTerminal(const std::string& keys) {
  RunOptions options;
  options.terminal = true;
  options.input = keys;
  // A pause too many waits for a key that never comes: give up after 20 s.
  options.timeout_seconds = 20;
  return RunKestrel({"-h"}, options);
}

TEST(CommandLine, HelpOnATerminalPausesAfterEachPageAndAfterTheDeviceList) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const std::string pause = "... press any key\r" + std::string(17, ' ') + "\r";
  const size_t page2 = help_text.find(" -%\t");
  const size_t devices = help_text.find("\nSupported devices");
  const std::string expected = help_text.substr(0, page2) + pause +
                               help_text.substr(page2, devices - page2) + pause +
                               help_text.substr(devices) + pause + transports_hint;
  const RunResult run = HelpOnTerminal("abc");
  EXPECT_EQ(AfterCommand(run.out), expected);
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, HelpOnATerminalLeavesNoPromptOnTheScreen) {
  SKIP_ON_WINDOWS_TARGET("a pseudo-terminal, which wine shows as a console of its own");
  const RunResult run = HelpOnTerminal("abc");
  EXPECT_EQ(Screen(AfterCommand(run.out)), Screen(help_text + transports_hint));
  EXPECT_EQ(run.status, 0);
}

TEST(CommandLine, LongHelpAddsThePageOfLongOptions) {
  const RunResult run = RunKestrel({"--help"});
  const std::string out = AfterCommand(run.out);
  ASSERT_EQ(out.substr(0, help_text.size()), help_text);
  const std::string page = out.substr(help_text.size());
  for (const char* option : {"--sim", "--sim=FILE", "--port=DEVICE", "--debug=N", "--byte-reads",
                             "--page-write", "--help", "--version"}) {
    EXPECT_NE(page.find(std::string(" ") + option), std::string::npos) << option;
  }
  // Windows has no ppdev nodes: its page points to -p instead.
  EXPECT_EQ(page.find("/dev/parport0") == std::string::npos, WindowsTarget()) << page;
  EXPECT_EQ(page.find("-p names") != std::string::npos, WindowsTarget()) << page;
  EXPECT_EQ(run.status, 0);
}

// The whole --help page, kept in tests/e2e/data/help.txt. After a change of
// the help, make the file again from a Linux build and read the difference
// before committing it:
//   build/kestrel --help | sed '1,/^Command:/d' > tests/e2e/data/help.txt
TEST(CommandLine, LongHelpIsTheKeptPage) {
  SKIP_ON_WINDOWS_TARGET("the Windows page points to -p instead of ppdev nodes");
  const RunResult run = RunKestrel({"--help"});
  EXPECT_EQ(AfterCommand(run.out), ReadFile(SourcePath("tests/e2e/data/help.txt")))
      << "the --help page is not the kept one";
  EXPECT_EQ(run.status, 0);
}

}  // namespace
