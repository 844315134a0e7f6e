#include "programmer/report.h"

#include <cstdio>

#include "platform/clock.h"

Step::Step(RunRecord& record, const char* name)
    : record_(record), name_(name), start_ns_(MonotonicClockNs()) {}

Step::~Step() { record_.steps.push_back({name_, passed_, MonotonicClockNs() - start_ns_}); }

static std::string Seconds(uint64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

// The steps named in the result line: connect only when it is all there was.
static std::string StepList(const RunRecord& record, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    const char* name = record.steps[i].name;
    if (count > 1 && std::string(name) == "connect") continue;
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

std::string ResultLine(const RunRecord& record, uint64_t elapsed_ns) {
  if (record.code == 0) {
    return "Result: passed: " + StepList(record, record.steps.size()) + " in " +
           Seconds(elapsed_ns);
  }
  std::string line = "Result: failed (exit " + std::to_string(record.code) + ")";
  // The step that failed, with those before it.
  size_t failed = 0;
  while (failed < record.steps.size() && record.steps[failed].passed) ++failed;
  if (failed < record.steps.size()) line += ": " + StepList(record, failed + 1);
  if (record.first_bad != -1) {
    char at[24];
    snprintf(at, sizeof at, " at 0x%04lX", static_cast<unsigned long>(record.first_bad));
    line += at;
  }
  return line + " after " + Seconds(elapsed_ns);
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The length of the valid UTF-8 sequence at text[at], or 0.
static size_t Utf8Length(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t code;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(text, i);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\t') {
      json += "\\t";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04X", c);
      json += escaped;
    } else {
      json.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
  }
  return json + "\"";
}

static std::string Hex(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "\"%0*lX\"", digits, static_cast<unsigned long>(value));
  return text;
}

static std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string LogLine(const RunRecord& r, const std::string& utc_time, const std::string& host,
                    const char* station, uint64_t elapsed_ns) {
  const std::string null = "null";
  std::string line = "{\"time\":" + JsonString(utc_time);
  line += ",\"host\":" + JsonString(host);
  line += ",\"station\":" + (station ? JsonString(station) : null);
  line += ",\"transport\":" + JsonString(r.transport);
  line += ",\"adapter\":" + JsonString(r.adapter);
  line += ",\"chip\":" + (r.chip.empty() ? null : JsonString(r.chip));
  line += ",\"signature\":" + (r.signature >= 0 ? Hex(uint32_t(r.signature), 6) : null);
  line += ",\"lock_level\":" +
          (r.lock_level >= 0 && r.lock_level <= 3 ? std::to_string(r.lock_level) : null);
  line += ",\"image_crc32\":" + (r.has_image ? Hex(r.image_crc, 8) : null);
  line += ",\"image_size\":" + (r.has_image ? std::to_string(r.image_size) : null);
  line += ",\"serial\":" + (r.has_serial ? std::to_string(r.serial) : null);
  line += ",\"erase_count\":" + (r.erase_count >= 0 ? std::to_string(r.erase_count) : null);
  line += ",\"operations\":[";
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const StepRecord& step = r.steps[i];
    if (i) line += ',';
    line += "{\"name\":" + JsonString(step.name) +
            ",\"result\":" + (step.passed ? "\"passed\"" : "\"failed\"") +
            ",\"seconds\":" + Number(static_cast<double>(step.ns) / 1e9) + "}";
  }
  line += "],\"first_bad_address\":" + (r.first_bad >= 0 ? Hex(uint32_t(r.first_bad), 4) : null);
  line += ",\"seconds\":" + Number(static_cast<double>(elapsed_ns) / 1e9);
  line += ",\"exit_code\":" + std::to_string(r.code);
  line += ",\"message\":" + JsonString(r.message) + "}";
  return line;
}
