// The sign-in data an automatic connection takes from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_list.hpp"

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

}  // namespace
