// The run's account: the CRC-32 of the image, JSON strings and the result
// line.
#include "programmer/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Report, Crc32OfKnownTextsAndInPieces) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(Crc32(0, bytes, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(Crc32(0, bytes, 4), bytes + 4, 5), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, bytes, 0), 0u);
}

TEST(Report, JsonStringsEscapeWhatJsonRequiresAndKeepValidUtf8) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"line\nnext\ttab\r\x01\x7F", "\"line\\nnext\\ttab\\u000D\\u0001\\u007F\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are no UTF-8: a lone continuation byte, a cut sequence, an
      // overlong form, a surrogate.
      {"\x80", "\"\\u0080\""},
      {"\xC3", "\"\\u00C3\""},
      {"\xC0\xAF", "\"\\u00C0\\u00AF\""},
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(Report, ResultLineNamesTheStepsOrTheFailure) {
  RunRecord record;
  record.steps = {{"connect", true, 0}};
  EXPECT_EQ(ResultLine(record, 1250000000), "Result: passed: connect in 1.2 s");
  record.steps.push_back({"erase", true, 0});
  record.steps.push_back({"write", true, 0});
  EXPECT_EQ(ResultLine(record, 0), "Result: passed: erase, write in 0.0 s");
  record.steps.push_back({"verify", false, 0});
  record.code = 10;
  record.first_bad = 0x1A;
  EXPECT_EQ(ResultLine(record, 2000000000),
            "Result: failed (exit 10): erase, write, verify at 0x001A after 2.0 s");
  record.steps = {{"connect", false, 0}};
  record.code = 30;
  record.first_bad = -1;
  EXPECT_EQ(ResultLine(record, 0), "Result: failed (exit 30): connect after 0.0 s");
}

TEST(Report, LogLineOfARunThatNeverReachedTheChip) {
  RunRecord record;
  record.transport = "lpt";
  record.adapter = "nudap";
  record.code = 70;
  record.message = "No port\n";
  EXPECT_EQ(LogLine(record, "2027-01-02T01:50:00Z", "host", nullptr, 500000),
            "{\"time\":\"2027-01-02T01:50:00Z\",\"host\":\"host\",\"station\":null,"
            "\"transport\":\"lpt\",\"adapter\":\"nudap\",\"chip\":null,\"signature\":null,"
            "\"lock_level\":null,\"image_crc32\":null,\"image_size\":null,\"serial\":null,"
            "\"erase_count\":null,\"operations\":[],\"first_bad_address\":null,"
            "\"seconds\":0.001,\"exit_code\":70,\"message\":\"No port\\n\"}");
}

}  // namespace
