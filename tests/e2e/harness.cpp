#include "tests/e2e/harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

std::vector<std::string> KestrelCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command = {KESTREL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

RunResult RunKestrel(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(KestrelCommand(args), options);
}

const char banner_pattern[] =
    "\nkestrel/WIN32  -  at89s51, kestrel LPT programmer\n"
    "v1\\.01 \\((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n\n";

std::string AfterCommand(const std::string& out) {
  const size_t command = out.find("Command:");
  if (command == std::string::npos) return out;
  const size_t end = out.find('\n', command);
  return end == std::string::npos ? "" : out.substr(end + 1);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
