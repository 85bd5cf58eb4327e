/*
 * Chooses the interface language from locale settings and builds texts in it. Environment
 * variables become an ordered list of locale names, and the first name of such a list is turned
 * into an index into kBuiltinLanguages. Translations uses its own index to select a text or a
 * plural form, and one shared formatter then fills in the arguments and the count. English is the
 * fallback where the language or the Russian text is missing.
 */
#include "ui/translation.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace ui {

namespace {

// A single pass copies the template and never rescans what it inserts, so an argument that
// contains "{}" stays literal. Placeholders beyond the last argument are kept as they are: "{} of
// {}" with the one argument "a" gives "a of {}".
std::string format_impl(std::string_view templ, std::span<const std::string_view> args,
                        std::optional<std::string_view> count) {
  std::string out;
  out.reserve(templ.size());
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < templ.size()) {
    const std::string_view rest = templ.substr(i);
    if (rest.starts_with("{}") && next_arg < args.size()) {
      out += args[next_arg++];
      i += 2;
    } else if (count && rest.starts_with("{n}")) {
      out += *count;
      i += 3;
    } else {
      out += templ[i];
      ++i;
    }
  }
  return out;
}

bool is_c_locale(std::string_view name) { return name == "C" || name == "POSIX"; }

// "ru_RU.UTF-8@euro" -> "ru_RU@euro": the language choice splits at '-', '_' and '@' only.
std::string without_codeset(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::string(name);
  const auto at = name.find('@', dot);
  std::string out(name.substr(0, dot));
  if (at != std::string_view::npos) out += name.substr(at);
  return out;
}

}  // namespace

std::size_t plural_rule_en(std::int32_t count) { return count == 1 ? 0 : 1; }

// Computed on the integer itself: a float would round counts above 2^24 onto a neighbour that
// can end in another digit.
std::size_t plural_rule_ru(std::int32_t count) {
  std::int32_t r10 = count % 10;
  std::int32_t r100 = count % 100;
  if (r10 < 0) r10 += 10;
  if (r100 < 0) r100 += 100;
  // The teens take form 2 whatever their last digit: 21 gives 0 and 22 gives 1, but 11 and 12 give
  // 2.
  if (r10 == 1 && r100 != 11) return 0;
  if (r10 >= 2 && r10 <= 4) return (r100 < 10 || r100 >= 20) ? 1 : 2;
  return 2;
}

std::string format_text(std::string_view templ, std::span<const std::string_view> args) {
  return format_impl(templ, args, std::nullopt);
}

std::string format_text(std::string_view templ, std::initializer_list<std::string_view> args) {
  return format_impl(templ, std::span(args.begin(), args.size()), std::nullopt);
}

std::string format_plural_form(std::string_view form, std::int32_t count,
                               std::span<const std::string_view> args) {
  // The view passed on points into this object's buffer, so it has to stay a named local until the
  // formatting is done.
  const fmt::format_int digits(count);
  return format_impl(form, args, std::string_view(digits.data(), digits.size()));
}

std::size_t choose_language(std::span<const std::string> preferred) {
  if (preferred.empty()) return kEnglish;
  const std::string_view first = preferred.front();
  // Without a separator, find_first_of returns npos and base is the whole name; "ru-RU" gives
  // "ru". Later entries of the list are not consulted.
  const std::string_view base = first.substr(0, first.find_first_of("-_@"));
  for (std::size_t i = 0; i < kBuiltinLanguages.size(); ++i) {
    if (first == kBuiltinLanguages[i] || base == kBuiltinLanguages[i]) return i;
  }
  return kEnglish;
}

std::vector<std::string> preferred_languages_from_environment(
    const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  std::string_view full;
  // The first non-empty variable wins; one that is set but empty counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    full = value(name);
    if (!full.empty()) break;
  }
  const std::string locale = without_codeset(full);
  // "C.UTF-8" has become "C" here and adds no preference of its own, while the LANGUAGE test below
  // looks at the full name.
  const bool real_locale = !locale.empty() && !is_c_locale(locale);
  std::vector<std::string> out;
  // As gettext does, the LANGUAGE list counts under every locale but the plain "C" (and
  // "POSIX"): "C.UTF-8" can show the translations.
  if (const std::string_view list = value("LANGUAGE"); !list.empty() && !full.empty() && !is_c_locale(full)) {
    std::size_t start = 0;
    while (start <= list.size()) {
      // Clamping npos to the size handles the last item like the others, and start then passes the
      // end and stops the loop. Empty items are skipped: "ru::en" gives "ru" and "en".
      const auto end = std::min(list.find(':', start), list.size());
      if (end > start) out.push_back(without_codeset(list.substr(start, end - start)));
      start = end + 1;
    }
    if (!out.empty()) return out;
  }
  if (real_locale) out.push_back(locale);
  return out;
}

std::vector<std::string> preferred_languages_from_environment() {
  return preferred_languages_from_environment([](const char* name) { return std::getenv(name); });
}

std::string Translations::translate(const TranslatedText& text,
                                    std::span<const std::string_view> args) const {
  const std::string_view row =
      (language_index_ == kRussian && text.russian) ? *text.russian : text.english;
  return format_text(row, args);
}

std::string Translations::translate(const TranslatedText& text,
                                    std::initializer_list<std::string_view> args) const {
  return translate(text, std::span(args.begin(), args.size()));
}

std::string Translations::translate_plural(const PluralText& text, std::int32_t count,
                                           std::span<const std::string_view> args) const {
  std::span<const std::string_view> forms = text.english;
  // Forms and rule are switched together, because the Russian rule returns up to 2 and the English
  // one only 0 or 1.
  std::size_t (*rule)(std::int32_t) = plural_rule_en;
  if (language_index_ == kRussian && !text.russian.empty()) {
    forms = text.russian;
    rule = plural_rule_ru;
  }
  if (forms.empty()) return {};
  std::size_t form = rule(count);
  // A text with too few forms falls back to its first one: two Russian forms and a count of 5 give
  // index 2, hence form 0.
  if (form >= forms.size()) form = 0;
  return format_plural_form(forms[form], count, args);
}

}  // namespace ui
