// The files a run keeps, under attack: bytes that a writer could stop at,
// links swapped in while root runs, kills at every system call of a write in
// place, a file replaced from outside, a FIFO put in place, a size limit,
// one serial-number file under two names, and a file the run would outgrow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const unsigned nobody = 65534;

bool CanActAsNobody() { return geteuid() == 0 && HaveProgram("setpriv"); }

// The command that runs kestrel as an ordinary user.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  const std::vector<std::string> setpriv = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
  argv.insert(argv.begin(), setpriv.begin(), setpriv.end());
  return argv;
}

// The command of a run of the program under test (through its runner, if
// it has one).
std::vector<std::string> Kestrel(const std::vector<std::string>& args) {
  return KestrelCommand(args);
}

// The files in a folder whose names begin with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : FilesIn(folder)) {
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// Runs argv in dir and, once its output holds marker, calls act once.
RunResult RunAndAct(const std::string& dir, const std::vector<std::string>& argv,
                    const std::string& marker, const std::function<void()>& act) {
  RunOptions options;
  options.dir = dir;
  bool done = false;
  options.on_output = [&](pid_t, const std::string& out) {
    if (done || out.find(marker) == std::string::npos) return;
    act();
    done = true;
  };
  RunResult run = RunProgram(argv, options);
  if (!done) run.err += " the run ended before the act";
  return run;
}

// A slow clock, so that a write of 1 KB lasts long enough to act during it.
const char slow_chip[] = "chip = 89S52\ncrystal_khz = 0\npower = lpt\n";
const std::vector<std::string> slow = {"-ap", "-o0,32"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A NUL in a comment (a board note pasted from a binary) refuses the file, as
// any malformed line does: the run never takes, nor writes back, less than the
// file holds.
TEST(FileSafety, ANulInTheStateFileRefusesIt) {
  Bench bench("");
  const Bytes image = Image(4096);
  std::string state = std::string("# simulated target of kestrel\n# board rev B") + '\0' +
                      " pasted\nchip = 89S52\n" + FlashRows(Memory(image)) + "end\n";
  WriteFile(bench.state_path(), state);
  const RunResult run = bench.run({"+89S52"});
  EXPECT_EQ(AfterCommand(run.out), "Simulated target file chip.state, line 2: holds a NUL byte\n");
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(bench.state(), state);
}

// A file written by kestrel that lost its end, and one written by an earlier
// kestrel, are refused and left as they are; the message says how to take
// such a file as it is. A file that the user wrote, without the first line
// of a written one, needs no closing line.
TEST(FileSafety, AStateFileWithoutItsClosingLineIsRefused) {
  const std::string earlier =
      "# simulated target of kestrel\nchip = 89S52\ncable = nudap\nlock = 0\nflash:\n"
      "0000: 02 00 30 FF FF FF FF FF FF FF FF FF FF FF FF FF\n";
  Bench bench(earlier);
  RunResult run = bench.run({"+89S52"});
  EXPECT_EQ(AfterCommand(run.out),
            "Simulated target file chip.state, line 7: the file ends without its closing 'end' "
            "line: it was cut short, or written by an earlier kestrel; to take it as it is, add "
            "a line 'end' at its end\n");
  EXPECT_EQ(run.status, 70);
  EXPECT_EQ(bench.state(), earlier);
  WriteFile(bench.state_path(), earlier + "end\n");
  run = bench.run({"+89S52"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(Flash(bench.state())[2], 0x30);
  EXPECT_NE(bench.state().find("\nend = "), std::string::npos) << bench.state();
}

// Where the folder takes no new file the state and the serial number are
// written in place. A kill at any one of the run's system calls leaves the
// old state, the new one, or a file that the next run refuses and leaves as
// it is: never another chip; and the old number or the new one.
TEST(FileSafety, AKillAtAnySystemCallOfAWriteInPlaceNeverChangesTheChipSilently) {
  SKIP_ON_WINDOWS_TARGET("system calls, seen through strace, and a second user");
  if (!CanActAsNobody() || !HaveProgram("strace")) GTEST_SKIP() << "needs root and strace";
  TempDir dir;
  const std::string folder = dir.file("jig");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const Bytes old_image = Image(2048, 1), new_image = Image(1024, 2);
  WriteFile(dir.file("new.hex"), HexRecords(new_image) + Hex(Bytes(16, 0x00), 0x1FF0));
  const std::string state = folder + "/chip.state";
  WriteFile(state, "chip = 89S52\n" + FlashRows(Memory(old_image)));
  ASSERT_EQ(chown(state.c_str(), nobody, nobody), 0);
  const std::string sn = folder + "/sn.txt";
  WriteFile(sn, "1000\n");
  ASSERT_EQ(chown(sn.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  RunOptions options;
  options.dir = dir.path();
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  // The runs are nobody's: a copy of the program in the test's folder, which
  // nobody may enter, wherever the build folder lies.
  const std::vector<std::string> copy = KestrelCopyCommand(dir.path(), {});
  const auto Kestrel = [&copy](const std::vector<std::string>& args) { return Join(copy, args); };
  // Written once by kestrel, so that the file carries its closing line.
  const RunResult first =
      RunProgram(AsNobody(Kestrel({"+89S52", "--sim=jig/chip.state"})), options);
  if (first.status == 126 || first.status == 127) {
    GTEST_SKIP() << "nobody cannot run a copy of kestrel here: " << first.err;
  }
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const std::string checked_text = ReadFile(state);
  // The same file after a hand edit, closed with a bare "end", which a torn
  // text would carry over from the old tail without a check.
  std::string bare_text = checked_text;
  const size_t end = bare_text.rfind("end = ");
  ASSERT_NE(end, std::string::npos);
  bare_text.replace(end, bare_text.size() - end, "end\n");
  const std::vector<std::string> job = {
      "+89S52", "-e", "-w", "-c*SERNO2=1FF8,jig/sn.txt", "new.hex", "--sim=jig/chip.state"};

  for (const std::string& old_text : {checked_text, bare_text}) {
    SCOPED_TRACE(old_text == bare_text ? "closed with a bare 'end'" : "closed with its check");
    WriteFile(state, old_text);
    WriteFile(sn, "1000\n");
    // The system calls of one whole run, each with its count so far.
    const std::string traced = dir.file("trace.txt");
    RunResult run = RunProgram(AsNobody(Join({"strace", "-o", traced}, Kestrel(job))), options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(ReadFile(sn), "1001\n");
    const std::string new_text = ReadFile(state);
    ASSERT_NE(new_text, old_text);
    ASSERT_EQ(NamesStartingWith(folder, ".kestrel"), std::vector<std::string>{});
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> counts;
    std::istringstream trace(ReadFile(traced));
    for (std::string line; std::getline(trace, line);) {
      const size_t paren = line.find('(');
      if (paren == std::string::npos || !isalpha(static_cast<unsigned char>(line[0]))) continue;
      const std::string name = line.substr(0, paren);
      calls.push_back({name, ++counts[name]});
    }
    ASSERT_GT(calls.size(), 50u);
    for (const auto& [name, count] : calls) {
      SCOPED_TRACE(name + " #" + std::to_string(count));
      WriteFile(state, old_text);
      WriteFile(sn, "1000\n");
      const std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(count);
      RunProgram(AsNobody(Join({"strace", "-o", "/dev/null", "-e", inject}, Kestrel(job))),
                 options);
      const std::string number = ReadFile(sn);
      EXPECT_TRUE(number == "1000\n" || number == "1001\n")
          << "the serial number became '" << number << "'";
      const std::string left = ReadFile(state);
      if (left == old_text || left == new_text) continue;
      run = RunProgram(AsNobody(Kestrel({"+89S52", "--sim=jig/chip.state"})), options);
      EXPECT_EQ(run.status, 70) << "a torn file was taken for a chip:\n" << left;
      EXPECT_EQ(ReadFile(state), left) << "a refused file was changed";
    }
  }
}

// A state file of two names is written in place. One closed with a bare
// "end" (a hand edit), whose write stops at any byte (a file size limit),
// leaves the old chip, the new one, or a file that the next run refuses,
// saying so, and leaves as it is: never the head of the new chip over the
// tail of the old one.
TEST(FileSafety, AWriteInPlaceCutShortAnywhereNeverLeavesAnotherChip) {
  SKIP_ON_WINDOWS_TARGET("file size limits and hard links");
  Bench bench;
  Bytes old_image(0x40);
  for (size_t i = 0; i < old_image.size(); ++i) old_image[i] = static_cast<uint8_t>(i);
  const std::string old_text =
      "# simulated target of kestrel\nchip = 89S52\n" + FlashRows(old_image) + "end\n";
  // Two rows change and keep their length: a cut between them would take
  // the first from the new chip and the second from the old one.
  bench.put("new.hex", HexFile({{0x00, Bytes(16, 0x00)}, {0x30, Bytes(16, 0x00)}}));
  const std::string other_name = bench.path("jig2.state");
  const std::vector<std::string> job = {"+89S52", "-w", "new.hex"};
  const auto start = [&] {
    WriteFile(bench.state_path(), old_text);
    remove(other_name.c_str());
    ASSERT_EQ(link(bench.state_path().c_str(), other_name.c_str()), 0);
  };
  start();
  ASSERT_EQ(bench.run(job).status, 0);
  const std::string new_text = bench.state();
  ASSERT_EQ(Flash(new_text)[0x31], 0x00);
  for (size_t limit = 0; limit <= old_text.size(); ++limit) {
    SCOPED_TRACE("cut at byte " + std::to_string(limit));
    start();
    RunOptions cut;
    cut.file_size_limit = static_cast<long>(limit);
    const RunResult run = bench.run(job, cut);
    const std::string left = bench.state();
    if (left == new_text) continue;
    EXPECT_EQ(run.status, 70) << run.out;
    if (left == old_text) continue;
    const RunResult next = bench.run({"+89S52"});
    EXPECT_EQ(next.status, 70) << "a torn file was taken for a chip:\n" << left;
    EXPECT_EQ(AfterCommand(next.out),
              "Simulated target file chip.state, line 1: the file is torn: a run stopped while "
              "it wrote the file; to take it as it is, change the '!' that begins it to '#'\n");
    EXPECT_EQ(bench.state(), left) << "a refused file was changed";
  }
}

// A root run on a user's folder: the user swaps the files that the run holds
// for links into a folder of root's, or names a link that leads there. What
// root keeps there stays as it was.
class RootLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_TARGET("file owners and symbolic links");
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(mkdir(user_.c_str(), 0755), 0);
    ASSERT_EQ(chown(user_.c_str(), nobody, nobody), 0);
    ASSERT_EQ(mkdir(root_only_.c_str(), 0700), 0);
    WriteFile(secret_, "secret\n");
    WriteFile(dir_.file("prog.hex"), HexRecords(Image(1024)) + Hex(Bytes(16, 0x00), 0x1FF0));
  }
  // Puts a file of the user's in the user's folder.
  std::string UserFile(const std::string& name, const std::string& content) {
    const std::string path = user_ + "/" + name;
    WriteFile(path, content);
    EXPECT_EQ(chown(path.c_str(), nobody, nobody), 0);
    return path;
  }
  // The user's link at path, to target.
  static void UserLink(const std::string& target, const std::string& path) {
    remove(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), nobody, nobody), 0);
  }
  RunResult RunSwapping(const std::vector<std::string>& args, const std::string& marker,
                        const std::string& swapped) {
    return RunAndAct(dir_.path(), Kestrel(Join(Join({"+89S52"}, slow), args)), marker,
                     [&] { UserLink(secret_, swapped); });
  }

  RunOptions InDir() const {
    RunOptions options;
    options.dir = dir_.path();
    return options;
  }

  TempDir dir_;
  const std::string user_ = dir_.file("u");
  const std::string root_only_ = dir_.file("rootonly");
  const std::string secret_ = root_only_ + "/secret.conf";
};

TEST_F(RootLinks, AStateFileSwappedForALinkIsNotWrittenThrough) {
  const std::string state = UserFile("st.txt", slow_chip);
  const RunResult run =
      RunSwapping({"-w", "prog.hex", "--sim=u/st.txt"}, "Programming CODE memory\n.", state);
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_EQ(ReadFile(secret_), "secret\n");
  EXPECT_EQ(NamesStartingWith(user_, "st.txt.kept-").size(), 1u);
  const std::string message =
      "Can't write simulated target file u/st.txt: it was replaced "
      "during the run, so it is left as it is; this run's state is in ";
  ASSERT_NE(run.out.find(message), std::string::npos) << run.out;
  const std::string kept_name = run.out.substr(run.out.find(message) + message.size());
  EXPECT_EQ(Flash(ReadFile(dir_.file(kept_name.substr(0, kept_name.find('\n')))))[0],
            Image(1024)[0]);
}

// A root run whose state file its owner saves anew during the run: the state
// kept beside it is the owner's, with the file's group and mode, as the state
// file itself would have been.
TEST_F(RootLinks, TheKeptStateIsTheStateFileOwners) {
  const std::string state = UserFile("st.txt", slow_chip);
  ASSERT_EQ(chmod(state.c_str(), 0640), 0);
  const std::vector<std::string> job = {"-w", "prog.hex", "--sim=u/st.txt"};
  const RunResult run = RunAndAct(dir_.path(), Kestrel(Join(Join({"+89S52"}, slow), job)),
                                  "Programming CODE memory\n.", [&] {
                                    const std::string edit = UserFile("edit.tmp", slow_chip);
                                    rename(edit.c_str(), state.c_str());
                                  });
  EXPECT_EQ(run.status, 70) << run.out;
  const std::vector<std::string> kept = NamesStartingWith(user_, "st.txt.kept-");
  ASSERT_EQ(kept.size(), 1u) << run.out;
  struct stat info;
  ASSERT_EQ(stat((user_ + "/" + kept[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody);
  EXPECT_EQ(info.st_gid, nobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Flash(ReadFile(user_ + "/" + kept[0]))[0], Image(1024)[0]);
}

TEST_F(RootLinks, ASerialNumberFileSwappedForALinkIsNotWrittenThrough) {
  const std::string sn = UserFile("sn.txt", "1000\n");
  const RunResult run = RunSwapping({"-w", "-c*SERNO2=1FF8,u/sn.txt", "prog.hex", "--sim"},
                                    "Programming CODE memory\n.", sn);
  EXPECT_EQ(run.status, 50) << run.out;
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't write u/sn.txt\nnext serial number is 1001Reset pin "
                       "released\nPower OFF\n"))
      << run.out;
  EXPECT_EQ(ReadFile(secret_), "secret\n");
}

TEST_F(RootLinks, AReadFileSwappedForALinkIsNotWrittenThrough) {
  const std::string out = UserFile("out.hex", "old\n");
  const RunResult run = RunSwapping({"-r", "u/out.hex", "--sim"}, "Reading CODE memory\n.", out);
  EXPECT_EQ(run.status, 50) << run.out;
  EXPECT_TRUE(
      EndsWith(AfterCommand(run.out), "Can't open u/out.hex\nReset pin released\nPower OFF\n"))
      << run.out;
  EXPECT_EQ(ReadFile(secret_), "secret\n");
}

// Root creates no file through a dangling link, and in a sticky folder that
// all may write follows no link of another user's (the protected-links rule).
TEST_F(RootLinks, RootCreatesNothingThroughALinkAndFollowsNoStrangerInASharedFolder) {
  UserLink(root_only_ + "/cron-job", user_ + "/out.hex");
  RunResult run = RunKestrel({"+89S52", "-r", "u/out.hex", "--sim"}, InDir());
  EXPECT_EQ(run.status, 50);
  // Refused before the chip is read.
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't open u/out.hex\nPermission denied: the chip was not read\n"))
      << run.out;
  EXPECT_FALSE(FileExists(root_only_ + "/cron-job"));
  UserLink(root_only_ + "/cron-job", user_ + "/st.txt");
  run = RunKestrel({"+89S52", "--sim=u/st.txt"}, InDir());
  EXPECT_EQ(run.status, 70);
  EXPECT_FALSE(FileExists(root_only_ + "/cron-job"));

  const std::string shared = dir_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  UserLink(secret_, shared + "/out.hex");
  run = RunKestrel({"+89S52", "-r", "shared/out.hex", "--sim"}, InDir());
  EXPECT_EQ(run.status, 50);
  EXPECT_EQ(ReadFile(secret_), "secret\n");
}

// An editor saves the state file the usual way (a new file renamed over it)
// while a run holds it: the run leaves the user's edit alone and keeps its
// own state beside it.
TEST(FileSafety, AStateFileReplacedDuringTheRunIsLeftAsItIs) {
  Bench bench(slow_chip);
  bench.put("prog.hex", Hex(Image(1024)));
  const std::string edit = std::string(slow_chip) + "cable = byteblaster\n";
  const RunResult run =
      RunAndAct(bench.dir(), Kestrel(Join(Join({"+89S52"}, slow), {"-w", "prog.hex", bench.sim()})),
                "Programming CODE memory", [&] {
                  WriteFile(bench.path("edit.tmp"), edit);
                  rename(bench.path("edit.tmp").c_str(), bench.state_path().c_str());
                });
  EXPECT_EQ(run.err.find("before the act"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 70) << run.out;
  EXPECT_EQ(bench.state(), edit);
  const std::vector<std::string> kept = NamesStartingWith(bench.dir(), "chip.state.kept-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(run.out.find("this run's state is in chip.state.kept-"), std::string::npos) << run.out;
  const Bytes image = Image(1024);
  const Bytes flash = Flash(ReadFile(bench.path(kept[0])));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace

namespace {

// A file beyond the user's size limit (ulimit -f) is a failed write: the run
// ends as one does, released, and leaves no temporary file behind.
TEST(FileSafety, AFileSizeLimitIsAFailedWrite) {
  SKIP_ON_WINDOWS_TARGET("file size limits");
  Bench bench("");
  bench.put("prog.hex", Hex(Bytes(16, 0x00), 0x1FF0));
  bench.put("sn.txt", "1000\n");
  RunResult run = RunShell(bench.dir(), "ulimit -f 0; kestrel +89S52 -r out.hex --sim");
  EXPECT_EQ(run.status, 50);
  EXPECT_TRUE(EndsWith(AfterCommand(run.out), " done\nout.hex - write error\nReset pin released\n"))
      << run.out;
  run = RunShell(bench.dir(),
                 "ulimit -f 0; kestrel +89S52 -w '-c*SERNO2=1FF8,sn.txt' prog.hex --sim");
  EXPECT_EQ(run.status, 50);
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't write sn.txt\nnext serial number is 1001Reset pin released\n"))
      << run.out;
  EXPECT_EQ(ReadFile(bench.path("sn.txt")), "1000\n");
  EXPECT_EQ(NamesStartingWith(bench.dir(), ".kestrel"), std::vector<std::string>{});
}

// One serial-number file under two names, one for each station: both names
// keep one number, and the two chips get two.
TEST(FileSafety, AHardLinkedSerialNumberFileKeepsOneNumber) {
  SKIP_ON_WINDOWS_TARGET("hard links");
  Bench bench(slow_chip);
  WriteFile(bench.path("other.state"), slow_chip);
  bench.put("prog.hex", HexRecords(Image(1024)) + Hex(Bytes(16, 0x00), 0x1FF0));
  bench.put("sn.txt", "41\n");
  ASSERT_EQ(link(bench.path("sn.txt").c_str(), bench.path("sn-station2.txt").c_str()), 0);
  const std::string run = "kestrel +89S52 -ap -o0,32 -w prog.hex ";
  const RunResult both =
      RunShell(bench.dir(),
               run + "-c*SERNO1=1FFC,sn.txt --sim=chip.state >a.out & " + run +
                   "-c*SERNO1=1FFC,sn-station2.txt --sim=other.state >b.out & wait %1 && wait %2");
  EXPECT_EQ(both.status, 0) << both.err;
  const int a = Flash(bench.state())[0x1FFC];
  const int b = Flash(ReadFile(bench.path("other.state")))[0x1FFC];
  EXPECT_EQ(std::min(a, b), 41);
  EXPECT_EQ(std::max(a, b), 42);
  EXPECT_EQ(ReadFile(bench.path("sn.txt")), "43\n");
  struct stat first, second;
  ASSERT_EQ(stat(bench.path("sn.txt").c_str(), &first), 0);
  ASSERT_EQ(stat(bench.path("sn-station2.txt").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "the two names were split";
}

// A run never writes a state file that the next run would refuse as too
// large: it ends as a failed write of the state does, and the file stays.
TEST(FileSafety, ARunNeverWritesAStateFileLargerThanOneItWouldRead) {
  std::string comments;
  while (comments.size() < 1048105 - 80) comments += "# " + std::string(76, 'c') + "\n";
  Bench bench("chip = 89S52\n" + comments);
  bench.put("prog.hex", Hex(Image(8192)));
  const std::string before = bench.state();
  const RunResult run = bench.run({"+89S52", "-w", "prog.hex"});
  EXPECT_EQ(run.status, 70);
  EXPECT_TRUE(EndsWith(AfterCommand(run.out),
                       "Can't write simulated target file chip.state: its state would "
                       "be larger than a simulated chip's state can be\n"))
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  EXPECT_EQ(bench.state(), before);
}

}  // namespace
