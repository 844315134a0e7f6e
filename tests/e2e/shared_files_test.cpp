// The files a run writes, as a hostile or busy machine hands them over:
// device nodes and FIFOs in their place, links, folders that take no new file,
// files of other users, one file under two names, and two runs at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/chip_support.h"
#include "tests/e2e/harness.h"

using namespace chip;

namespace {

const int nobody = 65534;

// Runs kestrel in dir as an ordinary user, where permissions bind; the
// folder is opened to that user.
// The program is a copy in dir: the build folder may lie where that user
// may not enter.
RunResult RunAsNobody(const std::string& dir, const std::vector<std::string>& args) {
  chmod(dir.c_str(), 0777);
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::vector<std::string> kestrel = KestrelCopyCommand(dir, args);
  argv.insert(argv.end(), kestrel.begin(), kestrel.end());
  RunOptions options;
  options.dir = dir;
  return RunProgram(argv, options);
}

bool CanRunAsNobody() { return geteuid() == 0 && HaveProgram("setpriv"); }

struct stat Stat(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// A state file must be a regular file that may be written and no larger than
// a chip's state can be; anything else ends the run before the port opens,
// and is left as it was.
TEST(SharedFiles, OnlyARegularStateFileIsTaken) {
  SKIP_ON_WINDOWS_TARGET("device nodes, FIFOs and file modes");
  struct Case {
    const char* name;
    std::string message;
  };
  const std::string not_regular = "it is not a regular file";
  const std::vector<Case> cases = {
      {"a device node", not_regular},
      {"a FIFO", not_regular},
      {"/dev/zero", not_regular},
      {"a file of 2 MB", "it is larger than a simulated chip's state can be"},
      {"a read-only file", "can't write it: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string state = dir.file("board.sim");
    const std::string name = c.name;
    if (name == "a device node") {
      if (mknod(state.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;  // not root
    } else if (name == "a FIFO") {
      ASSERT_EQ(mkfifo(state.c_str(), 0666), 0);
    } else if (name == "/dev/zero") {
      state = "/dev/zero";
    } else if (name == "a file of 2 MB") {
      WriteFile(state, "chip = 89S52\n" + std::string(2 << 20, '#') + "\n");
    } else {
      WriteFile(state, "chip = 89S52\n");
      chmod(state.c_str(), 0444);
    }
    const struct stat before = Stat(state);
    const std::vector<std::string> args = {"+89S52", "--sim=" + state};
    RunResult run;
    if (name == "a read-only file") {
      if (!CanRunAsNobody()) continue;
      run = RunAsNobody(dir.path(), args);
    } else {
      run = RunKestrel(args);
    }
    EXPECT_EQ(AfterCommand(run.out), "Simulated target file " + state + ", " + c.message + "\n");
    EXPECT_EQ(run.status, 70);
    const struct stat after = Stat(state);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the file was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  }
}

// A folder that takes no new file of the user's (a sticky folder holding
// another user's file, a folder the user may not write) still lets the user
// rewrite a file there that the user may write: the -r file and the state
// file are written in place.
TEST(SharedFiles, AFileIsRewrittenInPlaceWhereTheFolderTakesNoNewFile) {
  SKIP_ON_WINDOWS_TARGET("folder modes and a second user");
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to act as a second user";
  for (const mode_t folder_mode : {01777, 0555}) {
    SCOPED_TRACE(folder_mode);
    TempDir dir;
    const std::string folder = dir.file("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const std::string out = folder + "/out.hex";
    const std::string state = folder + "/chip.state";
    WriteFile(out, "old\n");
    WriteFile(state, "chip = 89S52\n");
    chmod(out.c_str(), 0666);
    chmod(state.c_str(), 0666);
    chmod(folder.c_str(), folder_mode);
    const RunResult run =
        RunAsNobody(dir.path(), {"+89S52", "-r", "shared/out.hex", "--sim=shared/chip.state"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(AfterCommand(run.out),
              Connected() + "Reading CODE memory\n................ done\n" + released);
    EXPECT_EQ(ReadFile(out).substr(0, 1), ":") << ReadFile(out);
    EXPECT_EQ(Stat(out).st_uid, 0u) << "the file changed hands";
    EXPECT_EQ(ReadFile(state).rfind("# simulated target of kestrel\n", 0), 0u) << ReadFile(state);
    EXPECT_EQ(Stat(state).st_uid, 0u) << "the state file changed hands";
  }
}

// As root, a replaced file keeps its owner, group and mode; a link stays a
// link and its file gets the content, and a dangling link creates its file.
TEST(SharedFiles, AReplacedFileKeepsItsOwnerAndLinksStay) {
  SKIP_ON_WINDOWS_TARGET("file owners and symbolic links");
  Bench bench("chip = 89S52\n");
  bench.put("prog.hex", Hex(Bytes(16, 0x00), 0x1FF0));
  const std::string owned = bench.put("owned.hex", "old\n");
  chmod(bench.path(owned).c_str(), 0640);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(bench.path(owned).c_str(), nobody, nobody), 0);
  }
  RunResult run = bench.run({"+89S52", "-r", owned});
  EXPECT_EQ(run.status, 0) << run.out;
  const struct stat st = Stat(bench.path(owned));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, unsigned(nobody));
    EXPECT_EQ(st.st_gid, unsigned(nobody));
  }

  // The state file and the -r file through dangling links, the serial-number
  // file through a link. Root creates no file through a dangling link, so
  // where the tests run as root an ordinary user runs these.
  if (geteuid() == 0 && !CanRunAsNobody()) return;
  TempDir dir;
  WriteFile(dir.file("prog.hex"), Hex(Bytes(16, 0x00), 0x1FF0));
  WriteFile(dir.file("real.sn"), "41\n");
  ASSERT_EQ(symlink("real.state", dir.file("chip.state").c_str()), 0);
  ASSERT_EQ(symlink("real.hex", dir.file("out.hex").c_str()), 0);
  ASSERT_EQ(symlink("real.sn", dir.file("sn.txt").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.file("real.sn").c_str(), nobody, nobody), 0);
  }
  RunOptions in_dir;
  in_dir.dir = dir.path();
  const auto run_there = [&](const std::vector<std::string>& args) {
    return geteuid() == 0 ? RunAsNobody(dir.path(), args) : RunKestrel(args, in_dir);
  };
  run = run_there({"+89S52", "-w", "-c*SERNO1=1FFC,sn.txt", "prog.hex", "--sim=chip.state"});
  EXPECT_EQ(run.status, 0) << run.out;
  run = run_there({"+89S52", "-r", "out.hex", "--sim=chip.state"});
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* link : {"chip.state", "out.hex", "sn.txt"}) {
    EXPECT_TRUE(S_ISLNK(Stat(dir.file(link)).st_mode)) << link << " is no longer a link";
  }
  EXPECT_EQ(StateValue(ReadFile(dir.file("real.state")), "chip"), "89S52");
  EXPECT_EQ(Flash(ReadFile(dir.file("real.state")))[0x1FFC], 41);
  EXPECT_NE(ReadFile(dir.file("real.hex")).find(":00000001FF\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.file("real.sn")), "42\n");
}

// After the rename that puts a new file in place, the folder is synced too,
// so that a power failure cannot take the new name back. Seen through
// strace, where it can trace.
TEST(SharedFiles, AReplaceSyncsTheFolderAfterTheRename) {
  SKIP_ON_WINDOWS_TARGET("the folder sync, seen through strace");
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not on the machine";
  TempDir dir;
  RunOptions options;
  options.dir = dir.path();
  // The leak check of the sanitizer build does not work under a tracer.
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  const RunResult run =
      RunProgram({"strace", "-e", "trace=openat,rename,renameat,renameat2,fsync", "-o", "trace.txt",
                  KESTREL_BINARY, "+89S52", "-r", "out.hex", "--sim"},
                 options);
  const std::string trace = ReadFile(dir.file("trace.txt"));
  if (run.status != 0 || trace.empty()) GTEST_SKIP() << "strace cannot trace here: " << run.err;
  const size_t rename_at = trace.find("\"out.hex\")");
  ASSERT_NE(rename_at, std::string::npos) << trace;
  const std::string after = trace.substr(rename_at);
  const size_t folder = after.find("O_DIRECTORY) = ");
  ASSERT_NE(folder, std::string::npos) << "the folder is not opened after the rename\n" << trace;
  const std::string fd = after.substr(folder + 15, after.find('\n', folder) - folder - 15);
  EXPECT_NE(after.find("fsync(" + fd + ")", folder), std::string::npos)
      << "the folder is not synced after the rename\n"
      << trace;
}

// Two files of one run that name the same file would overwrite each other:
// the run ends at start, naming both.
TEST(SharedFiles, TheFilesOfOneRunNeverOverlap) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"the -r file and the state file",
       {"-r", "chip.state", "--sim=chip.state"},
       "chip.state and chip.state are the same file\n"},
      {"the -r file and the state file through a link",
       {"-r", "link.state", "--sim=chip.state"},
       "link.state and chip.state are the same file\n"},
      {"the two -r files, not there yet",
       {"-r", "-c", "new.hex", "-d", "./new.hex", "--sim"},
       "new.hex and ./new.hex are the same file\n"},
      {"the serial-number file and the state file",
       {"-w", "-c*SERNO1=1FFC,chip.state", "prog.hex", "--sim=./chip.state"},
       "chip.state and ./chip.state are the same file\n"},
      {"(eeprom).sav and the state file",
       {"-e-", "--sim=(eeprom).sav"},
       "(eeprom).sav and (eeprom).sav are the same file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench("chip = 89S52\n");
    bench.put("prog.hex", Hex(Bytes(16, 0x00), 0x1FF0));
    ASSERT_EQ(symlink("chip.state", bench.path("link.state").c_str()), 0);
    const std::string state = bench.state();
    std::vector<std::string> args = {"+89S52"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.dir = bench.dir();
    const RunResult run = RunKestrel(args, options);
    EXPECT_EQ(AfterCommand(run.out), c.out);
    EXPECT_EQ(run.status, 70);
    EXPECT_EQ(bench.state(), state);
  }
}

// Two runs started together on one simulated chip take turns: the second
// waits for the first, saying so once, and both writes are in the chip.
TEST(SharedFiles, TwoRunsOnOneStateFileTakeTurns) {
  // A slow clock makes each run last long enough for the two to meet.
  Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
  const Bytes first = Image(1024, 1), second = Image(1024, 2);
  bench.put("first.hex", Hex(first));
  bench.put("second.hex", Hex(second, 0x1000));
  const std::string run = "kestrel +89S52 -ap -o0,32 -w ";
  const RunResult both =
      RunShell(bench.dir(), run + "first.hex --sim=chip.state >a.out & " + run +
                                "second.hex --sim=chip.state >b.out & " + "wait %1 && wait %2");
  EXPECT_EQ(both.status, 0) << both.err;
  const std::string out = ReadFile(bench.path("a.out")) + ReadFile(bench.path("b.out"));
  const std::string waiting = "chip.state is in use by another run, waiting\n";
  const size_t at = out.find(waiting);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(waiting, at + 1), std::string::npos) << out;
  const Bytes flash = Flash(bench.state());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), flash.begin())) << "the first write was lost";
  EXPECT_TRUE(std::equal(second.begin(), second.end(), flash.begin() + 0x1000))
      << "the second write was lost";
}

// Two stations sharing one serial-number file give their chips two numbers,
// and the file ends two higher.
TEST(SharedFiles, TwoStationsNeverHandOutOneSerialNumberTwice) {
  Bench bench("chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
  WriteFile(bench.path("other.state"), "chip = 89S52\ncrystal_khz = 0\npower = lpt\n");
  // 1 KB of code, and the last row for the number.
  bench.put("prog.hex", HexRecords(Image(1024)) + Hex(Bytes(16, 0x00), 0x1FF0));
  bench.put("sn.txt", "41\n");
  const std::string run = "kestrel +89S52 -ap -o0,32 -w -c*SERNO1=1FFC,sn.txt prog.hex ";
  const RunResult both = RunShell(bench.dir(), run + "--sim=chip.state >a.out & " + run +
                                                   "--sim=other.state >b.out & wait %1 && wait %2");
  EXPECT_EQ(both.status, 0) << both.err;
  const std::string out = ReadFile(bench.path("a.out")) + ReadFile(bench.path("b.out"));
  EXPECT_NE(out.find("sn.txt is in use by another run, waiting\n"), std::string::npos) << out;
  const int a = Flash(bench.state())[0x1FFC];
  const int b = Flash(ReadFile(bench.path("other.state")))[0x1FFC];
  EXPECT_EQ(std::min(a, b), 41);
  EXPECT_EQ(std::max(a, b), 42);
  EXPECT_EQ(ReadFile(bench.path("sn.txt")), "43\n");
}

}  // namespace
