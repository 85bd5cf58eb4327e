// The two built-in languages of the UI, how one is chosen, how a text or a plural form is
// picked for it, and the placeholder formatter every text goes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Index 0 is the source language (English); its name in the list is empty.
inline constexpr std::size_t kEnglish = 0;
inline constexpr std::size_t kRussian = 1;
inline constexpr std::array<std::string_view, 2> kBuiltinLanguages{"", "ru"};

// Row 0 English, row 1 Russian. A missing translation falls back to English.
struct TranslatedText {
  std::string_view english;
  std::optional<std::string_view> russian;
};

// English has two forms (one, other), Russian three (one, few, many). An empty list means the
// language is absent from the text.
struct PluralText {
  std::span<const std::string_view> english;
  std::span<const std::string_view> russian;
};

std::size_t plural_rule_en(std::int32_t count);
std::size_t plural_rule_ru(std::int32_t count);

// Replaces each "{}" with the next argument in one pass over the template, so text inside an
// argument is never taken for a placeholder. A "{}" left without an argument stays as it is.
std::string format_text(std::string_view templ, std::span<const std::string_view> args);
std::string format_text(std::string_view templ, std::initializer_list<std::string_view> args);

// As format_text, and "{n}" in the template is the count in decimal digits.
std::string format_plural_form(std::string_view form, std::int32_t count,
                               std::span<const std::string_view> args);

// The language index the first preferred language selects: its name, or its part before the
// first '-', '_' or '@', must equal a name of the built-in list. Anything else gives English.
std::size_t choose_language(std::span<const std::string> preferred);

// The user's preferred UI languages as the POSIX environment states them: the LANGUAGE list
// unless the message locale is the plain "C" or "POSIX", else the message locale (LC_ALL,
// LC_MESSAGES, LANG), each without its ".codeset" part.
std::vector<std::string> preferred_languages_from_environment(
    const std::function<const char*(const char*)>& getenv);
std::vector<std::string> preferred_languages_from_environment();

// The active language of the UI; chosen once while the window is built.
class Translations {
 public:
  constexpr Translations() = default;
  constexpr explicit Translations(std::size_t language_index) : language_index_(language_index) {}

  static Translations for_preferred_languages(std::span<const std::string> preferred) {
    return Translations(choose_language(preferred));
  }

  constexpr std::size_t language_index() const { return language_index_; }

  std::string translate(const TranslatedText& text, std::span<const std::string_view> args = {}) const;
  std::string translate(const TranslatedText& text, std::initializer_list<std::string_view> args) const;

  std::string translate_plural(const PluralText& text, std::int32_t count,
                               std::span<const std::string_view> args = {}) const;

 private:
  std::size_t language_index_ = kEnglish;
};

}  // namespace ui
