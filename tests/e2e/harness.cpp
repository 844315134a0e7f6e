#include "tests/e2e/harness.h"

#include <sys/stat.h>

#include <filesystem>

static std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string KestrelBinary() {
  const std::string binary = Environment("KESTREL_E2E_BINARY");
  return binary.empty() ? KESTREL_BINARY : binary;
}

bool WindowsTarget() {
  const std::string binary = KestrelBinary();
  return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

static std::vector<std::string> CommandOf(const std::string& binary,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> command;
  const std::string runner = Environment("KESTREL_E2E_RUNNER");
  if (!runner.empty()) command.push_back(runner);
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> KestrelCopyCommand(const std::string& folder,
                                            const std::vector<std::string>& args) {
  const std::string binary = KestrelBinary();
  const std::string copy = folder + "/" + std::filesystem::path(binary).filename().string();
  std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return CommandOf(copy, args);
}

std::vector<std::string> KestrelCommand(const std::vector<std::string>& args) {
  return CommandOf(KestrelBinary(), args);
}

std::string WithoutCarriageReturns(std::string text) {
  size_t to = 0;
  for (size_t from = 0; from < text.size(); ++from) {
    if (text[from] != '\r' || from + 1 == text.size() || text[from + 1] != '\n') {
      text[to++] = text[from];
    }
  }
  text.resize(to);
  return text;
}

RunResult RunKestrel(const std::vector<std::string>& args, const RunOptions& options) {
  return RunKestrelBinary(KestrelBinary(), args, options);
}

RunResult RunKestrelBinary(const std::string& binary, const std::vector<std::string>& args,
                           const RunOptions& options) {
  RunResult run = RunProgram(CommandOf(binary, args), options);
  if (WindowsTarget()) {
    run.out = WithoutCarriageReturns(run.out);
    run.err = WithoutCarriageReturns(run.err);
  }
  return run;
}

std::string ReadFile(const std::string& path) {
  const std::string text = ReadText(path);
  return WindowsTarget() ? WithoutCarriageReturns(text) : text;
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

std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (const char c : text) {
    std::string& row = rows.back();
    if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\t') {
      column = (column / 8 + 1) * 8;
    } else {
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}
