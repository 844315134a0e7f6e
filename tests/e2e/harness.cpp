#include "tests/e2e/harness.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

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

// Where the result line that ends out begins; npos when there is none.
static size_t ResultLineAt(const std::string& out) {
  if (out.empty() || out.back() != '\n') return std::string::npos;
  const size_t previous = out.rfind('\n', out.size() - 2);
  const size_t at = previous == std::string::npos ? 0 : previous + 1;
  return out.compare(at, 8, "Result: ") == 0 ? at : std::string::npos;
}

std::string AfterCommand(const std::string& out) {
  const size_t command = out.find("Command:");
  const size_t result = ResultLineAt(out);
  const std::string text = result == std::string::npos ? out : out.substr(0, result);
  if (command == std::string::npos) return text;
  const size_t end = text.find('\n', command);
  return end == std::string::npos ? "" : text.substr(end + 1);
}

std::string ResultLine(const std::string& out) {
  const size_t at = ResultLineAt(out);
  if (at == std::string::npos) return "";
  return std::regex_replace(out.substr(at, out.size() - at - 1), std::regex("[0-9]+\\.[0-9] s$"),
                            "T s");
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Screen(const std::string& text, size_t columns) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  bool wrap_due = false;  // the last column is written: the next character wraps
  for (const char c : text) {
    if (c == '\n') {
      rows.emplace_back();
      column = 0;
      wrap_due = false;
    } else if (c == '\r') {
      column = 0;
      wrap_due = false;
    } else if (c == '\t') {
      column = (column / 8 + 1) * 8;
      if (columns != 0 && column >= columns) column = columns - 1;
    } else {
      if (wrap_due) {
        rows.emplace_back();
        column = 0;
        wrap_due = false;
      }
      std::string& row = rows.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column] = c;
      if (columns != 0 && column + 1 == columns) {
        wrap_due = true;
      } else {
        ++column;
      }
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}
