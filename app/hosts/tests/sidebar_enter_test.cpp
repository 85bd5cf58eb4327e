// What Enter in the sidebar field opens: the selected row only when the user chose it, or when
// the text is a search rather than an address a row's name could merely contain.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "connection_store/timestamp.hpp"
#include "hosts/hosts.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "hosts_state.hpp"
#include "log_capture.hpp"
#include "runtime/runtime.hpp"
#include "sessions/sessions.hpp"
#include "sidebar_flows.hpp"
#include "sidebar_handlers.hpp"
#include "state/runtime_host.hpp"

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

// The fault itself: a saved host whose name holds the typed address is the first row the search
// keeps, and so the selected one; Enter still connects to the address as typed.
TEST(SidebarEnter, ATypedAddressIsNotTakenOverByARowNamedAfterIt) {
  using namespace velmarquin::app;
  LogCapture log;
  auto runtime = start_runtime();
  ASSERT_TRUE(runtime) << runtime.error();
  auto sessions = std::make_shared<Sessions>(*runtime);
  Hosts hosts(*runtime, nullptr, sessions);
  AppBridge bridge;
  hosts.attach(&bridge);
  {
    auto lists = hosts.state().hosts.borrow_mut();
    sidebar::upsert_saved_host(*lists, connection_store::ConnectionProfile("printer 127.0.0.1:1", "192.0.2.7", 5900,
                                                                           connection_store::Timestamp::now_utc()));
  }
  bridge.search_edited("127.0.0.1:1");
  ASSERT_EQ(bridge.host_rows()->count(), 1);
  ASSERT_FALSE(bridge.selected_host().isEmpty()) << "the list selected the row by itself";

  bridge.address_entered("127.0.0.1:1");
  ASSERT_EQ(sessions->count(), 1u);
  EXPECT_TRUE(log->has("endpoint=127.0.0.1:1 name=127.0.0.1:1 profile="));
  EXPECT_EQ(bridge.search_text(), "") << "the field empties after connecting";
  sessions->close_all();
  (*runtime)->shutdown(std::chrono::seconds(2));
}

}  // namespace
