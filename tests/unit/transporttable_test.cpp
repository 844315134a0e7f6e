// The transport table against what a user types: the options that name a
// transport, and the completion words and fuzz dictionary made for them.
#include "transport/transporttable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

static std::string SourceFile(const char* path) {
  std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The words of the completion's long options: the value of
// `local long_options="..."`, which may span lines.
static std::set<std::string> CompletionLongOptions() {
  const std::string text = SourceFile("doc/kestrel.bash");
  const std::string start = "local long_options=\"";
  const size_t begin = text.find(start);
  if (begin == std::string::npos) return {};
  const size_t end = text.find('"', begin + start.size());
  std::istringstream words(text.substr(begin + start.size(), end - begin - start.size()));
  std::set<std::string> set;
  for (std::string word; words >> word;) set.insert(word);
  return set;
}

// What a user may type for a row: OPTION=, and OPTION alone where the value
// is optional.
static std::vector<std::string> TypedForms(const TransportRow& row) {
  std::vector<std::string> forms = {std::string(row.option) + "="};
  if (row.value_optional) forms.push_back(row.option);
  return forms;
}

TEST(TransportTable, HelpCompletionAndFuzzDictionaryOfferEveryTransportOption) {
  const std::set<std::string> completion = CompletionLongOptions();
  ASSERT_FALSE(completion.empty()) << "no long_options in doc/kestrel.bash";
  const std::string dictionary = SourceFile("tools/fuzz/command_line.dict");
  ASSERT_FALSE(dictionary.empty());
  for (const TransportRow& row : transport_rows) {
    if (!row.option) continue;
    for (const std::string& form : TypedForms(row)) {
      EXPECT_EQ(completion.count(form), 1u) << form << " is not completed";
      EXPECT_NE(dictionary.find("\n\"" + form + "\"\n"), std::string::npos)
          << form << " is not in the fuzz dictionary";
    }
    // The help page shows the value's syntax.
    EXPECT_NE(std::string(row.help).find(TypedForms(row)[0] + row.syntax), std::string::npos)
        << row.help;
    // An option that needs its value is not completed without it.
    if (!row.value_optional) {
      EXPECT_EQ(completion.count(row.option), 0u) << row.option;
    }
  }
}

TEST(TransportTable, FindsTheRowOfAnOptionAndItsValue) {
  struct Case {
    const char* arg;
    const char* option;  // null: no transport
    const char* text;
  };
  static const Case cases[] = {
      {"--gpio=gpiochip0:1,2,3,4", "--gpio", "gpiochip0:1,2,3,4"},
      {"--gpio=", "--gpio", ""},
      {"--gpio", nullptr, nullptr},  // the lines must be named
      {"--spidev=/dev/spidev0.0:gpiochip0:25", "--spidev", "/dev/spidev0.0:gpiochip0:25"},
      {"--ftdi", "--ftdi", ""},
      {"--ftdi=A1B2", "--ftdi", "A1B2"},
      {"--ftdix", nullptr, nullptr},
      {"--gpiochip=0", nullptr, nullptr},
      {"--sim", nullptr, nullptr},
      {"-ftdi", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const char* text = nullptr;
    const TransportRow* row = FindTransportOption(c.arg, &text);
    if (!c.option) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->option, c.option);
    EXPECT_STREQ(text, c.text);
  }
}
