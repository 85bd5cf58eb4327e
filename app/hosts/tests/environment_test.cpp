// The sign-in data an automatic connection takes from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "host_open.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "hosts/hosts.hpp"
#include "log_capture.hpp"
#include "runtime/runtime.hpp"
#include "sessions/sessions.hpp"
#include "state/runtime_host.hpp"

namespace {

using namespace velmarquin::app;



class Environment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"RFB_VNC_PASSWORD", "RFB_APPLE_USERNAME", "RFB_APPLE_PASSWORD", "RFB_HIGH_PERFORMANCE"})
      ::unsetenv(name);
  }
};

TEST_F(Environment, SignInDataFromTheVariables) {
  auto none = read_environment_sign_in();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->password);
  EXPECT_FALSE(none->high_performance);

  ::setenv("RFB_VNC_PASSWORD", "vnc-secret", 1);
  ::setenv("RFB_HIGH_PERFORMANCE", "", 1);
  auto vnc = read_environment_sign_in();
  ASSERT_TRUE(vnc);
  EXPECT_EQ(vnc->password->view(), "vnc-secret");
  EXPECT_FALSE(vnc->username);
  EXPECT_TRUE(vnc->high_performance) << "an empty value still asks for High Performance";

  ::setenv("RFB_APPLE_USERNAME", "anna", 1);
  auto half = read_environment_sign_in();
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error(), "RFB_APPLE_USERNAME and RFB_APPLE_PASSWORD must be set together");

  ::setenv("RFB_APPLE_PASSWORD", "apple-secret", 1);
  auto apple = read_environment_sign_in();
  ASSERT_TRUE(apple);
  EXPECT_EQ(*apple->username, "anna");
  EXPECT_EQ(apple->password->view(), "apple-secret") << "the Apple pair replaces the VNC password";

  ::setenv("RFB_VNC_PASSWORD", "\xff\xfe", 1);
  auto broken = read_environment_sign_in();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "RFB_VNC_PASSWORD is not valid Unicode");
}

// Only the automatic connection signs in with the environment's data: an address typed into the
// sidebar connects without it, and an incomplete Apple pair in the environment does not stop it.
TEST_F(Environment, OnlyTheAutomaticConnectionSignsInWithTheEnvironment) {
  LogCapture log;
  auto runtime = start_runtime();
  ASSERT_TRUE(runtime) << runtime.error();
  auto sessions = std::make_shared<Sessions>(*runtime);
  Hosts hosts(*runtime, nullptr, sessions);
  AppBridge bridge;
  hosts.attach(&bridge);
  ::setenv("RFB_VNC_PASSWORD", "vnc-secret", 1);

  bridge.address_entered("127.0.0.1:1");
  ASSERT_EQ(sessions->count(), 1u);
  EXPECT_TRUE(log->has("endpoint=127.0.0.1:1 name=127.0.0.1:1 profile= view_only=false high_performance=false "
                       "saved_password=false"));
  hosts.connect_automatically("127.0.0.1:2");
  ASSERT_EQ(sessions->count(), 2u);
  EXPECT_TRUE(log->has("endpoint=127.0.0.1:2 name=127.0.0.1:2 profile= view_only=false high_performance=false "
                       "saved_password=true"));

  ::setenv("RFB_APPLE_USERNAME", "anna", 1);
  bridge.address_entered("127.0.0.1:3");
  EXPECT_EQ(sessions->count(), 3u) << "the environment is not read for a typed address";
  hosts.connect_automatically("127.0.0.1:4");
  EXPECT_EQ(sessions->count(), 3u);
  EXPECT_TRUE(log->has("ERROR velmarquin::app: the session could not start: RFB_APPLE_USERNAME and "
                       "RFB_APPLE_PASSWORD must be set together"));
  sessions->close_all();
  (*runtime)->shutdown(std::chrono::seconds(2));
}

}  // namespace
