// Replacing a file whole: what is kept of the old file, and that a failure at
// any step leaves it as it was, with no temporary file behind.
#include "platform/filereplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/filecommit.h"
#include "tests/support/child_process.h"

namespace {

// Replaces path with text; gives the result, or -1 when no temporary file
// could be had.
int Replace(const std::string& path, const std::string& text) {
  FileReplace replace;
  if (!StartReplace(&replace, path.c_str())) return -1;
  fputs(text.c_str(), replace.file);
  return FinishReplace(&replace);
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileReplace, KeepsTheModeFollowsLinksAndTakesLongNames) {
  Scratch folder;
  const std::string old_file = folder.file("old.txt");
  WriteText(old_file, "old\n");
  chmod(old_file.c_str(), 0640);
  EXPECT_EQ(Replace(old_file, "new\n"), REPLACE_DONE);
  EXPECT_EQ(ReadText(old_file), "new\n");
  EXPECT_EQ(Mode(old_file), 0640u);

  const mode_t mask = umask(022);
  const std::string fresh = folder.file(std::string(250, 'f'));
  EXPECT_EQ(Replace(fresh, "fresh\n"), REPLACE_DONE);
  umask(mask);
  EXPECT_EQ(ReadText(fresh), "fresh\n");
  EXPECT_EQ(Mode(fresh), 0644u);

  const std::string link = folder.file("link.txt");
  ASSERT_EQ(symlink("old.txt", link.c_str()), 0);
  EXPECT_EQ(Replace(link, "through the link\n"), REPLACE_DONE);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(ReadText(old_file), "through the link\n");
  EXPECT_EQ(folder.names().size(), 3u) << "a temporary file was left";
}

TEST(FileReplace, AFailedWriteLeavesTheOldFileWhole) {
  Scratch folder;
  const std::string path = folder.file("kept.txt");
  WriteText(path, "old\n");
  // The disk fills up: writes beyond 100 bytes fail.
  ChildOptions full_disk;
  full_disk.file_size_limit = 100;
  const Outcome outcome =
      RunChild([&] { printf("%d\n", Replace(path, std::string(4096, 'x'))); }, full_disk);
  EXPECT_EQ(outcome.out, std::to_string(REPLACE_WRITE_FAILED) + "\n");
  EXPECT_EQ(ReadText(path), "old\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.txt"}) << "a temporary file was left";
}

TEST(FileReplace, AFailedRenameLeavesTheOldFileWhole) {
  Scratch folder;
  // A folder in the file's place cannot be renamed over.
  const std::string path = folder.file("busy");
  ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  WriteText(path + "/inside.txt", "old\n");
  EXPECT_EQ(Replace(path, "new\n"), REPLACE_RENAME_FAILED);
  EXPECT_EQ(ReadText(path + "/inside.txt"), "old\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"busy"}) << "a temporary file was left";
}

TEST(FileReplace, AFileThatMayNotBeWrittenIsNotReplaced) {
  Scratch folder;
  const std::string path = folder.file("read-only.txt");
  WriteText(path, "old\n");
  chmod(path.c_str(), 0444);
  chmod(folder.path().c_str(), 0777);
  const Outcome outcome = InChild([&] {
    // Permissions do not bind the superuser: test as an ordinary user.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(98);
    printf("%d\n", Replace(path, "new\n"));
  });
  EXPECT_EQ(outcome.out, "-1\n");
  EXPECT_EQ(ReadText(path), "old\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"read-only.txt"});
}

// Both writes in place (over a file of two names here; over every held
// file on Windows, which copies the temporary file over it) stopped at any
// byte by a full disk: the file holds the old text, the new one, or begins
// with the mark that its reader refuses.
TEST(FileReplace, AWriteInPlaceCutAnywhereLeavesTheMarkFirst) {
  Scratch folder;
  const std::string path = folder.file("held.txt");
  const std::string temp = folder.file("temp.txt");
  const std::string old_text = std::string("#").append(299, 'o') + "\n";
  for (const size_t size : {200u, 400u}) {
    const std::string new_text = std::string("#").append(size - 2, 'n') + "\n";
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(std::string(copy ? "copied over" : "written over") + ", new text of " +
                   std::to_string(size) + " bytes");
      for (long limit = 0; limit <= static_cast<long>(size); ++limit) {
        WriteText(path, old_text);
        WriteText(temp, new_text);
        ChildOptions full_disk;
        full_disk.file_size_limit = limit;
        RunChild(
            [&] {
              signal(SIGXFSZ, SIG_IGN);
              FileReplace replace;
              if (copy) {
                replace.temp = temp;
                replace.target = path;
                replace.mark = '!';
                CopyInPlace(&replace);
                return;
              }
              const int held = open(path.c_str(), O_RDWR);
              ASSERT_EQ(link(path.c_str(), (path + ".2").c_str()), 0);
              ASSERT_TRUE(StartReplace(&replace, path.c_str(), held, '!'));
              fputs(new_text.c_str(), replace.file);
              FinishReplace(&replace);
            },
            full_disk);
        remove((path + ".2").c_str());
        const std::string left = ReadText(path);
        EXPECT_TRUE(left == old_text || left == new_text || (!left.empty() && left[0] == '!'))
            << "cut at " << limit << ": " << left;
        if (limit == static_cast<long>(size)) {
          EXPECT_EQ(left, new_text);
        }
      }
    }
  }
}

}  // namespace
