#include "color_scheme.hpp"

#include <gtest/gtest.h>

namespace velmarquin::shell {
namespace {

struct SchemeCase {
  const char* override_value;
  std::optional<std::string> gsettings;
  const char* gtk_theme;
  ColorScheme expected;
};

TEST(DesktopColorScheme, FollowsOverrideThenGsettingsThenGtkTheme) {
  const SchemeCase cases[] = {
      {"dark", std::string("'prefer-light'\n"), "", ColorScheme::dark},
      {"light", std::string("'prefer-dark'\n"), "Adwaita:dark", ColorScheme::light},
      {"", std::string("'prefer-dark'\n"), "", ColorScheme::dark},
      {"", std::string("'prefer-light'\n"), "Adwaita:dark", ColorScheme::light},
      {"", std::string("'default'\n"), "Adwaita:dark", ColorScheme::dark},
      {"", std::string("'default'\n"), "", ColorScheme::unknown},
      {"", std::nullopt, "Adwaita:dark", ColorScheme::dark},
      {"", std::nullopt, "Adwaita-dark", ColorScheme::dark},
      {"", std::nullopt, "Adwaita", ColorScheme::light},
      {"", std::nullopt, "", ColorScheme::unknown},
      {"purple", std::nullopt, "", ColorScheme::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_color_scheme(c.override_value, c.gsettings, c.gtk_theme), c.expected)
        << "override '" << c.override_value << "' gsettings '" << c.gsettings.value_or("(none)") << "' GTK_THEME '"
        << c.gtk_theme << "'";
  }
}

}  // namespace
}  // namespace velmarquin::shell
