// Runs the real kestrel binary and captures what a user sees.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string dir;                // working directory; the test's own when empty
  std::string input;              // standard input (closed after it)
  std::vector<std::string> env;   // extra NAME=VALUE entries of the environment
  int timeout_seconds = 300;      // the process is killed after this
  long file_size_limit = -1;      // bytes a file written by the run may hold; -1: no limit
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, 128 + signal number when killed by a signal
};

// Runs kestrel with the arguments (without the program name).
RunResult RunKestrel(const std::vector<std::string>& args, const RunOptions& options = {});

// The banner that opens every run's output, as a regular expression: the
// build's date and time vary.
extern const char banner_pattern[];

// The output after the banner and the echoed "Command:" line.
std::string AfterCommand(const std::string& out);

// A fresh folder, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> FilesIn(const std::string& dir);  // the names, sorted
std::string SourcePath(const std::string& relative);  // a file of the source tree
