// The control folder's commands as the integration tests send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/hosts.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "log_capture.hpp"
#include "sessions/sessions.hpp"
#include "testing/test_hooks.hpp"

namespace {

using namespace velmarquin;

TEST(TestHooks, ACommandIsLoggedWithoutWhatItSets) {
  LogCapture log;
  logging::set_filter(logging::Filter::parse("trace"));
  auto sessions = std::make_shared<app::Sessions>(nullptr);
  auto hosts = std::make_shared<app::Hosts>(nullptr, nullptr, sessions);
  app::AppBridge bridge;
  const test_hooks::Targets targets{sessions, hosts, &bridge, nullptr};

  test_hooks::run_command(targets, "bridge-set editor_password hunter2 and more");
  test_hooks::run_command(targets, "bridge search_edited hunter2");
  EXPECT_EQ(bridge.editor_password(), "hunter2 and more");
  EXPECT_TRUE(log->has("DEBUG velmarquin::app: test command command=bridge-set name=editor_password"));
  EXPECT_TRUE(log->has("DEBUG velmarquin::app: test command command=bridge name=search_edited"));
  for (const auto& line : log->lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST(TestHooks, AMethodOfTypedParametersTakesOneWordForEach) {
  auto sessions = std::make_shared<app::Sessions>(nullptr);
  auto hosts = std::make_shared<app::Hosts>(nullptr, nullptr, sessions);
  app::AppBridge bridge;
  std::vector<std::string> calls;
  app::AppBridgeHandlers handlers;
  handlers.host_option_chosen = [&](const std::string& key, int index) {
    calls.push_back("chosen " + key + " " + std::to_string(index));
  };
  handlers.host_option_switched = [&](const std::string& key, bool on) {
    calls.push_back("switched " + key + (on ? " on" : " off"));
  };
  handlers.host_protocol_chosen = [&](int choice) { calls.push_back("protocol " + std::to_string(choice)); };
  handlers.search_edited = [&](const std::string& text) { calls.push_back("search " + text); };
  bridge.install(std::move(handlers));
  const test_hooks::Targets targets{sessions, hosts, &bridge, nullptr};

  for (const char* line : {"bridge host_option_chosen scale 3", "bridge host_option_switched wallpaper false",
                           "bridge host_option_switched animations true", "bridge host_option_chosen scale big",
                           "bridge host_option_chosen scale", "bridge host_protocol_chosen 1",
                           "bridge search_edited two words"})
    test_hooks::run_command(targets, line);
  EXPECT_EQ(calls, (std::vector<std::string>{"chosen scale 3", "switched wallpaper off", "switched animations on",
                                             "protocol 1", "search two words"}));
}

}  // namespace
