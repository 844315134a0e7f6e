// The child-process helper of the tests: a hang is killed and fails the test,
// and input and output larger than a pipe holds flow both ways at once.
#include "tests/support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

ChildResult hung;

TEST(ChildProcess, AHangIsKilledAfterTheTimeOutAndFailsTheTest) {
  ChildOptions options;
  options.timeout_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(hung = RunProgram({"sh", "-c", "echo started; exec sleep 60"}, options),
                          "the run of sh -c echo started; exec sleep 60 did not end within 1 s "
                          "and was killed\nits output so far:\nstarted\n");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.status, 128 + 9);
  EXPECT_EQ(hung.out, "started\n");
}

TEST(ChildProcess, ABodyThatClosesItsStreamsAndHangsIsKilledToo) {
  ChildOptions options;
  options.timeout_seconds = 1;
  EXPECT_NONFATAL_FAILURE(hung = RunChild(
                              [] {
                                fclose(stdout);
                                fclose(stderr);
                                for (;;) pause();
                              },
                              options),
                          "the child process did not end within 1 s and was killed");
  EXPECT_TRUE(hung.timed_out);
}

TEST(ChildProcess, LargeInputAndOutputFlowTogether) {
  std::string input;
  for (int i = 0; input.size() < 1000000; ++i) input += std::to_string(i) + "\n";
  ChildOptions options;
  options.input = input;
  const ChildResult cat = RunProgram({"sh", "-c", "cat; echo done >&2"}, options);
  EXPECT_EQ(cat.out, input);
  EXPECT_EQ(cat.err, "done\n");
  EXPECT_EQ(cat.status, 0);
  EXPECT_FALSE(cat.timed_out);
}

TEST(ChildProcess, RunsInTheFolderWithTheEnvironmentAndGivesTheStatus) {
  Scratch folder;
  ChildOptions options;
  options.dir = folder.path();
  options.env = {"KESTREL_CHILD_TEST=a=b"};
  const ChildResult run =
      RunProgram({"sh", "-c", "pwd; echo \"$KESTREL_CHILD_TEST\"; exit 3"}, options);
  EXPECT_EQ(run.out, std::filesystem::canonical(folder.path()).string() + "\na=b\n");
  EXPECT_EQ(run.status, 3);
  const ChildResult missing = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.err, "cannot run /nonexistent/program: No such file or directory\n");
  EXPECT_FALSE(HaveProgram("/nonexistent/program"));
  EXPECT_TRUE(HaveProgram("sh"));
}

}  // namespace
