/*
 * Table test of when the host form counts as complete: name and host must not be empty, and the
 * port must be a number in the given locale's notation and lie within range.
 */
#include "ui/host_form.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace host_form_test {

TEST(HostFormFieldsComplete, NeedsNameHostAndAPortInRange) {
  const ui::NumberLocale dot{"."};
  const ui::NumberLocale comma{","};
  struct Case {
    std::string_view name;
    std::string_view host;
    std::string_view port;
    const ui::NumberLocale* locale;
    bool expected;
  };
  // The range is 1 to 65535 inclusive and applies to the parsed value before any rounding: "0.5"
  // and "65535.5" fail, while the fraction in "22.5" is accepted. The same text can pass or fail
  // depending on the decimal separator.
  const Case cases[] = {
      {"Office", "10.0.0.1", "5900", &dot, true},
      {"Office", "10.0.0.1", "1", &dot, true},
      {"Office", "10.0.0.1", "65535", &dot, true},
      {"Office", "10.0.0.1", "22.5", &dot, true},
      {"Office", "10.0.0.1", "22.5", &comma, false},
      {"Office", "10.0.0.1", "22,5", &comma, true},
      {"Office", "10.0.0.1", "0", &dot, false},
      {"Office", "10.0.0.1", "0.5", &dot, false},
      {"Office", "10.0.0.1", "65536", &dot, false},
      {"Office", "10.0.0.1", "65535.5", &dot, false},
      {"Office", "10.0.0.1", "-1", &dot, false},
      {"Office", "10.0.0.1", "abc", &dot, false},
      {"Office", "10.0.0.1", "", &dot, false},
      {"Office", "10.0.0.1", " 5900", &dot, false},
      {"Office", "10.0.0.1", "5900 ", &dot, false},
      {"", "10.0.0.1", "5900", &dot, false},
      {"Office", "", "5900", &dot, false},
      {" ", " ", "5900", &dot, true},  // nothing is trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::HostForm::fields_complete(c.name, c.host, c.port, *c.locale), c.expected)
        << "'" << c.name << "', '" << c.host << "', '" << c.port << "'";
  }
}

}  // namespace host_form_test
