#include "ui/translation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <map>
#include <string>
#include <vector>

namespace translation_test {

TEST(PluralRules, RussianFormsByCount) {
  struct Case {
    std::int32_t count;
    std::size_t form;
  };
  const Case cases[] = {
      {1, 0},   {21, 0},  {101, 0}, {1001, 0}, {2, 1},   {3, 1},   {4, 1},  {22, 1},  {34, 1},
      {102, 1}, {0, 2},   {5, 2},   {11, 2},   {12, 2},  {13, 2},  {14, 2}, {19, 2},  {20, 2},
      {25, 2},  {111, 2}, {112, 2}, {-1, 2},   {-9, 0},  {-8, 1},  {-11, 2}, {-21, 2},
      // Past 2^24, where a float can no longer tell the last digit.
      {16777221, 0}, {100000001, 0}, {100000002, 1}, {INT32_MAX, 2}, {INT32_MIN, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::plural_rule_ru(c.count), c.form) << "count " << c.count;
  }
}

TEST(PluralRules, EnglishFormsByCount) {
  struct Case {
    std::int32_t count;
    std::size_t form;
  };
  const Case cases[] = {{1, 0}, {0, 1}, {2, 1}, {21, 1}, {-1, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ui::plural_rule_en(c.count), c.form) << "count " << c.count;
  }
}

TEST(LanguageChoice, FirstPreferredLanguageDecides) {
  struct Case {
    std::vector<std::string> preferred;
    std::size_t language;
  };
  const Case cases[] = {
      {{"ru-RU"}, ui::kRussian},
      {{"ru_RU"}, ui::kRussian},
      {{"ru"}, ui::kRussian},
      {{"ru@latin"}, ui::kRussian},
      {{"uk-UA"}, ui::kEnglish},
      {{"de-DE"}, ui::kEnglish},
      {{"en-US"}, ui::kEnglish},
      {{}, ui::kEnglish},
      {{"en-US", "ru-RU"}, ui::kEnglish},  // only the first one counts
      {{"rus"}, ui::kEnglish},
      {{"RU"}, ui::kEnglish},  // names compare exactly
      {{""}, ui::kEnglish},
  };
  for (const auto& c : cases) {
    const std::string first = c.preferred.empty() ? "(none)" : c.preferred.front();
    EXPECT_EQ(ui::choose_language(c.preferred), c.language) << first;
    EXPECT_EQ(ui::Translations::for_preferred_languages(c.preferred).language_index(), c.language)
        << first;
  }
}

TEST(LanguageChoice, PreferredLanguagesFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "ru_RU.UTF-8"}}, {"ru_RU"}},
      {{{"LANG", "ru.UTF-8"}}, {"ru"}},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS@latin"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, {"ru_RU"}},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, {"en_US"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "ru"}}, {"ru"}},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "ru"}}, {}},
      {{{"LANG", "C"}}, {}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "ru:en"}}, {"ru", "en"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "::ru_RU.UTF-8:"}}, {"ru_RU"}},
      {{{"LANG", "C"}, {"LANGUAGE", "ru"}}, {}},  // LANGUAGE needs a locale other than C
      {{{"LANGUAGE", "ru"}}, {}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ":"}}, {"de_DE"}},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ui::preferred_languages_from_environment(getenv), c.expected)
        << ::testing::PrintToString(c.env);
  }
}

TEST(Formatter, FillsPlaceholdersInOrder) {
  struct Case {
    std::string_view templ;
    std::vector<std::string_view> args;
    std::string expected;
  };
  const Case cases[] = {
      {"no placeholders", {"x"}, "no placeholders"},
      {"{} and {}", {"a", "b"}, "a and b"},
      {"{}{}", {"a", "b"}, "ab"},
      {"{} and {}", {"a"}, "a and {}"},  // a missing argument leaves its placeholder
      {"{ } {x} {n} {", {"a"}, "{ } {x} {n} {"},
      {"{{}}", {"a"}, "{a}"},
      {"", {"a"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::format_text(c.templ, c.args), c.expected) << c.templ;
  }
}

TEST(Formatter, ArgumentsAreNeverExpandedAgain) {
  EXPECT_EQ(ui::format_text("Connecting to {}…", {"{}"}), "Connecting to {}…");
  EXPECT_EQ(ui::format_text("{} then {}", {"{}", "b"}), "{} then b");
  EXPECT_EQ(ui::format_text("({}): {}", {"a{}b", "{}{}"}), "(a{}b): {}{}");
  const std::array<std::string_view, 2> args{"{n}", "{}"};
  EXPECT_EQ(ui::format_plural_form("{n}: {} {}", 7, args), "7: {n} {}");
}

TEST(Formatter, PluralFormTakesTheCountAsDecimalDigits) {
  EXPECT_EQ(ui::format_plural_form("{n} min ago", 21, {}), "21 min ago");
  EXPECT_EQ(ui::format_plural_form("{n}/{n}", -3, {}), "-3/-3");
  EXPECT_EQ(ui::format_plural_form("{n} {}", INT32_MIN, std::array<std::string_view, 1>{"x"}),
            "-2147483648 x");
}

constexpr ui::TranslatedText kHello{"Hello {}", "Привет {}"};
constexpr ui::TranslatedText kUntranslated{"Only English", std::nullopt};

TEST(Translations, PicksTheRowOfTheActiveLanguage) {
  struct Case {
    std::size_t language;
    const ui::TranslatedText* text;
    std::string expected;
  };
  const Case cases[] = {
      {0, &kHello, "Hello Bob"},
      {1, &kHello, "Привет Bob"},
      {2, &kHello, "Hello Bob"},  // beyond the list: English
      {1, &kUntranslated, "Only English"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::Translations(c.language).translate(*c.text, {"Bob"}), c.expected)
        << "language " << c.language;
  }
}

constexpr std::array<std::string_view, 2> kFilesEn{"{n} file", "{n} files"};
constexpr std::array<std::string_view, 3> kFilesRu{"{n} файл", "{n} файла", "{n} файлов"};
constexpr std::array<std::string_view, 2> kShortRu{"{n} один", "{n} несколько"};

TEST(Translations, PluralFormFollowsTheLanguageRule) {
  struct Case {
    std::size_t language;
    ui::PluralText text;
    std::int32_t count;
    std::string expected;
  };
  const Case cases[] = {
      {0, {kFilesEn, kFilesRu}, 1, "1 file"},
      {0, {kFilesEn, kFilesRu}, 0, "0 files"},
      {1, {kFilesEn, kFilesRu}, 1, "1 файл"},
      {1, {kFilesEn, kFilesRu}, 3, "3 файла"},
      {1, {kFilesEn, kFilesRu}, 5, "5 файлов"},
      {2, {kFilesEn, kFilesRu}, 5, "5 files"},
      {1, {kFilesEn, {}}, 5, "5 files"},           // no Russian forms: English with its rule
      {1, {kFilesEn, kShortRu}, 5, "5 один"},       // form past the list: form 0
      {1, {kFilesEn, kShortRu}, 3, "3 несколько"},
      {0, {{}, {}}, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::Translations(c.language).translate_plural(c.text, c.count), c.expected)
        << "language " << c.language << ", count " << c.count;
  }
}

}  // namespace translation_test
