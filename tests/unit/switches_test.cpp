// The switch parser: what each valid command line sets in the options.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "programmer/switches.h"

namespace {

std::string Text(const std::optional<std::string>& text) { return text.value_or("-"); }

// The options as "name=value" words, each followed by a blank.
std::string Dump(const Options& o) {
  char buffer[1024];
  snprintf(buffer, sizeof buffer,
           " chip=%s code=%s data=%s split=%d debug=%d force=%d delay=%u adapter=%d map=%s "
           "hiz=%d rinv=%d power=%d inactive=%d blank=%d erase=%d save=%d fuses=%s lock=%c "
           "counter=%d count=%u osc=%d divider=%d lpt=%d base=%X speed=%u read=%d verify=%d "
           "all=%d write=%d sim=%d simfile=%s port=%s ",
           Text(o.chip_name).c_str(), Text(o.code_file).c_str(), Text(o.data_file).c_str(),
           o.split_input, o.debug_level, o.force_ops, o.delay_factor, o.adapter_kind,
           Text(o.adapter_map_file).c_str(), o.outputs_hiz, o.reset_inverted, o.power_from_lpt,
           o.reset_inactive_us, o.blank_flags.code + 2 * o.blank_flags.data, o.do_erase,
           o.save_eeprom, Text(o.fuse_list).c_str(), o.lock_level ? o.lock_level : '-',
           o.erase_counter_on, o.erase_counter_value, o.osc_khz, o.sck_divider, o.lpt_number,
           o.lpt_base, o.lpt_cycles_per_ms, o.do_read, o.do_verify, o.verify_all, o.write_flags,
           o.sim_enabled, Text(o.sim_file).c_str(), Text(o.port_device).c_str());
  return buffer;
}

// Parses the arguments and gives the options, or "exit=N" for the run error
// that ended the parse. What the parser prints is dropped.
std::string Parse(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {const_cast<char*>("kestrel")};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  std::string result;
  try {
    result = Dump(ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data()));
  } catch (const RunError& error) {
    result = "exit=" + std::to_string(error.code);
  }
  testing::internal::GetCapturedStdout();
  return result;
}

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> expected;  // "name=value" words of the dump
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    const std::string dump = Parse(c.args);
    for (const std::string& word : c.expected) {
      EXPECT_NE(dump.find(" " + word + " "), std::string::npos)
          << "kestrel " << line << "should set " << word << "\n  got: " << dump;
    }
  }
}

TEST(Switches, Defaults) {
  Check({{{"+89S52"},
          {"chip=89S52", "code=-", "split=1", "debug=0", "delay=2", "adapter=0", "inactive=2000",
           "blank=0", "lock=-", "counter=0", "count=65535", "osc=800", "divider=1", "lpt=0",
           "base=0", "speed=0", "write=0"}}});
}

TEST(Switches, ChipNames) {
  Check({
      {{"+at89s51"}, {"chip=89S51"}},
      {{"+AT89S51"}, {"chip=89S51"}},
      {{"+89s51"}, {"chip=89S51"}},
      {{"+at89ls51"}, {"chip=89LS51"}},
      {{"+89S51", "+89LS52"}, {"chip=89LS52"}},
  });
}

TEST(Switches, LettersAndGroups) {
  Check({
      {{"-EW"}, {"erase=1", "write=1", "save=0"}},
      {{"-ew"}, {"erase=1", "write=1"}},
      {{"/ew"}, {"erase=1", "write=1"}},
      {{"-e-w"}, {"erase=1", "save=1", "write=1"}},
      {{"-vw"}, {"verify=1", "write=1"}},
      {{"-v+"}, {"verify=1", "all=1"}},
      {{"-wp+"}, {"write=7"}},
      {{"-wp", "-w"}, {"write=1"}},
      {{"-w++"}, {"write=5"}},
      {{"-r!%"}, {"read=1", "force=1", "debug=10"}},
      {{"-%%"}, {"debug=10"}},
      {{"-"}, {"write=0"}},
  });
}

// Each chip of a series parses the command line again: the parser leaves
// the arguments as they were (the divider of -o0,N, the case of + and -F).
TEST(Switches, TheArgumentsAreLeftAsTheyWere) {
  const std::vector<std::string> args = {"+at89s52", "-o0,4", "-Fisp=on", "a.hex"};
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {const_cast<char*>("kestrel")};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  const std::string first = Dump(ParseCommandLine(argc, argv.data()));
  EXPECT_EQ(copies, args);
  EXPECT_EQ(Dump(ParseCommandLine(argc, argv.data())), first);
  EXPECT_NE(first.find(" divider=4 "), std::string::npos) << first;
  EXPECT_NE(first.find(" chip=89S52 "), std::string::npos) << first;
  EXPECT_NE(first.find(" fuses=ISP=ON "), std::string::npos) << first;
}

TEST(Switches, DelayFactors) {
  Check({{{"-1"}, {"delay=3"}},
         {{"-2"}, {"delay=4"}},
         {{"-3"}, {"delay=6"}},
         {{"-4"}, {"delay=8"}},
         {{"-5"}, {"delay=10"}},
         {{"-15"}, {"delay=10"}}});
}

TEST(Switches, BlankCheck) {
  Check({{{"-b"}, {"blank=3"}},
         {{"-bcd"}, {"blank=3"}},
         {{"-bc"}, {"blank=1"}},
         {{"-bD"}, {"blank=2"}}});
}

TEST(Switches, LockLevels) {
  Check({{{"-l+2"}, {"lock=2"}}, {{"-l3w"}, {"lock=3", "write=1"}}, {{"-L1"}, {"lock=1"}}});
}

TEST(Switches, EraseCounter) {
  Check({{{"-n"}, {"counter=1", "count=65535"}},
         {{"-rn"}, {"counter=1", "read=1"}},
         {{"-n65534"}, {"counter=1", "count=65534"}},
         {{"-n1000"}, {"count=1000"}},
         {{"-n12abc"}, {"count=12", "write=0"}}});
}

TEST(Switches, Oscillator) {
  Check({{{"-o8MHz"}, {"osc=8000"}},
         {{"-o3.6864mhz"}, {"osc=3686"}},
         {{"-o32768Hz"}, {"osc=32"}},
         {{"-o12000khz"}, {"osc=12000"}},
         {{"-o40000"}, {"osc=40000"}},
         {{"-o0"}, {"osc=0", "divider=1"}},
         {{"-o0,4"}, {"osc=0", "divider=4"}},
         {{"-o0,32"}, {"divider=32"}}});
}

TEST(Switches, Port) {
  Check({{{"-p1"}, {"lpt=1", "base=0"}},
         {{"-p2"}, {"lpt=2"}},
         {{"-p3"}, {"lpt=3"}},
         {{"-p378"}, {"base=378", "lpt=0"}},
         {{"-p2", "-p278"}, {"lpt=2", "base=278"}},
         {{"-p2,0.5"}, {"lpt=2", "speed=2000"}},
         {{"-p2,1"}, {"speed=1000"}},
         {{"-p2,3"}, {"speed=334"}},
         {{"-p2,5"}, {"speed=200"}},
         {{"-p2,0.1"}, {"speed=10000"}}});
}

TEST(Switches, Adapters) {
  Check({{{"-ab"}, {"adapter=1"}},
         {{"-as"}, {"adapter=3"}},
         {{"-aa"}, {"adapter=4"}},
         {{"-ax"}, {"adapter=5"}},
         {{"-abr"}, {"adapter=1", "rinv=1"}},
         {{"-abs"}, {"adapter=3"}},
         {{"-a"}, {"adapter=0"}},
         {{"-apz"}, {"adapter=0", "power=1", "hiz=1"}},
         {{"-am=board.txt"}, {"adapter=6", "map=board.txt"}},
         {{"-amboard.txt"}, {"adapter=6", "map=board.txt"}},
         {{"-ai100"}, {"inactive=100000"}},
         {{"-ai10000"}, {"inactive=10000000"}}});
}

TEST(Switches, Files) {
  Check({{{"prog.hex"}, {"code=prog.hex", "data=-", "split=1"}},
         {{"prog.hex", "data.hex"}, {"code=prog.hex", "data=data.hex", "split=0"}},
         {{"-c", "-w"}, {"code=-w", "write=0", "split=0"}},
         {{"-cprog.hex"}, {"code=prog.hex", "split=0"}},
         {{"prog.hex", "-d", "data.hex"}, {"code=prog.hex", "data=data.hex"}},
         {{"-ddata.hex", "prog.hex"}, {"code=prog.hex", "data=data.hex", "split=0"}},
         {{"/ew", "/home/me/prog.hex"}, {"erase=1", "write=1", "code=/home/me/prog.hex"}},
         {{"-r", "/h/back.hex"}, {"read=1", "code=/h/back.hex"}}});
}

TEST(Switches, Fuses) { Check({{{"-Fabc"}, {"fuses=ABC"}}, {{"-f"}, {"fuses="}}}); }

TEST(Switches, LongOptions) {
  Check({{{"--sim"}, {"sim=1", "simfile=-"}},
         {{"--sim=chip.txt"}, {"sim=1", "simfile=chip.txt"}},
         {{"--port=/dev/parport1"}, {"sim=0", "port=/dev/parport1"}}});
}

TEST(Switches, HelpEndsTheParseWithSuccess) {
  EXPECT_EQ(Parse({"-h", "-q"}), "exit=0");
  EXPECT_EQ(Parse({"-?"}), "exit=0");
  EXPECT_EQ(Parse({"--version"}), "exit=0");
  EXPECT_EQ(Parse({"-q", "-h"}), "exit=70");
}

}  // namespace
