// What Enter in the sidebar field opens: the selected row only when the user chose it, or when
// the text is a search rather than an address a row's name could merely contain.
#include <gtest/gtest.h>

#include <string>

#include "sidebar_handlers.hpp"

namespace {

using velmarquin::app::sidebar::enter_opens_selection;
using velmarquin::app::sidebar::is_address_literal;

TEST(SidebarEnter, AddressLiterals) {
  struct Case {
    std::string text;
    bool literal;
  };
  const Case cases[] = {
      {"10.0.0.5", true},
      {" 10.0.0.5:5901 ", true},
      {"::1", true},
      {"[fe80::1%eth0]:5900", true},
      {"rdp://192.168.1.20/", true},
      {"rdp://[::1]:3390", true},
      {"10.0.0", false},
      {"10.0.0.5:99999", false},
      {"office", false},
      {"office.local:5900", false},
      {"rdp://office", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_address_literal(c.text), c.literal) << '"' << c.text << '"';
}

TEST(SidebarEnter, OpensTheSelectionOnlyWhenPickedOrSearchedByName) {
  struct Case {
    std::string text;
    bool picked;
    bool opens_selection;
  };
  const Case cases[] = {
      {"10.0.0.5", false, false},  // typed address: the row that merely contains it stays closed
      {"10.0.0.5", true, true},    // the user moved to that row after typing
      {"rdp://10.0.0.5", false, false},
      {"studio", false, true},  // a search by name opens the row it found
      {"", false, false},
      {"  ", false, false},
      {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enter_opens_selection(c.text, c.picked), c.opens_selection) << '"' << c.text << "\" picked " << c.picked;
  }
}

}  // namespace
