// The control folder's commands as the integration tests send them.
#include <gtest/gtest.h>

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

}  // namespace
