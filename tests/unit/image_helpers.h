// Helpers of the memory-image and HEX-file tests: HEX records built
// independently of the reader, a scratch folder, a child process that runs
// code which may end the run, and a readable dump of an image.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/codelist.h"

// One Intel HEX record with a correct checksum, without a line end.
inline std::string Record(int type, uint32_t address, const std::vector<uint8_t>& data) {
  char text[16];
  snprintf(text, sizeof text, ":%02X%04X%02X", unsigned(data.size()), address & 0xFFFF, type);
  std::string line = text;
  unsigned sum = unsigned(data.size()) + (address & 0xFF) + ((address >> 8) & 0xFF) + type;
  for (uint8_t b : data) {
    snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  snprintf(text, sizeof text, "%02X", (256 - sum % 256) % 256);
  return line + text;
}

inline std::string Data(uint32_t address, const std::vector<uint8_t>& data) {
  return Record(0, address, data) + "\n";
}
inline const char eof_record[] = ":00000001FF\n";

// The byte that the generated test images hold at an address.
inline uint8_t Pattern(uint32_t address) { return uint8_t(address * 7 + (address >> 8) + 3); }

inline std::vector<uint8_t> PatternBytes(uint32_t address, int n) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(Pattern(address + i));
  return bytes;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// Every portion as "start+length", followed by its bytes when it has at most
// 16, or by "=pattern" when every byte is Pattern() of its address.
inline std::string Dump(const CodeList& image) {
  std::string text;
  for (Listable* e = image.first(); e; e = image.last() == e ? nullptr : e->next) {
    const CodePortion* p = static_cast<const CodePortion*>(e);
    char head[32];
    snprintf(head, sizeof head, "%X+%d", unsigned(p->_addr), p->_len);
    text += text.empty() ? "" : " ";
    text += head;
    bool pattern = true;
    std::string bytes;
    for (int i = 0; i < p->_len; ++i) {
      snprintf(head, sizeof head, "%02X", p->_data[i]);
      bytes += head;
      pattern = pattern && p->_data[i] == Pattern(uint32_t(p->_addr) + i);
    }
    text += p->_len <= 16 ? ":" + bytes : pattern ? "=pattern" : ":" + bytes;
  }
  return text;
}

inline void EmptyImage(CodeList& image) {
  while (!image.empty()) image.destroy(image.first());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder, removed with its content at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

 private:
  std::string path_;
};

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, 128 + signal number when killed
};

// Runs body in a child process with input on standard input, as a run of the
// program would: Fatal ends the child with its code. A body that returns ends
// the child with status 0.
inline Outcome InChild(const std::function<void()>& body, const std::string& input = "") {
  Scratch io;
  WriteText(io.file("in"), input);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(io.file("in").c_str(), "r", stdin) ||
        !freopen(io.file("out").c_str(), "w", stdout) ||
        !freopen(io.file("err").c_str(), "w", stderr)) {
      _exit(99);
    }
    body();
    exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {ReadText(io.file("out")), ReadText(io.file("err")), code};
}
