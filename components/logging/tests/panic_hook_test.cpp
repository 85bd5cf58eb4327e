#include "logging/filter_text.hpp"
#include "logging/panic_hook.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace panic_hook_test {

TEST(PanicHookDeathTest, UncaughtExceptionOnAWorkerIsLoggedWithTheFullThreadName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        logging::install_panic_hook();
        std::thread([] {
          logging::set_thread_name("velmarquin-runtime-worker");
          throw std::runtime_error("the outbox lock is poisoned");
        }).join();
      },
      "ERROR velmarquin::panic: the outbox lock is poisoned location=unknown thread=velmarquin-runtime-worker");
}

TEST(PanicHookDeathTest, PanicWithoutTextOrThreadName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        logging::install_panic_hook();
        std::thread([] { throw 42; }).join();
      },
      "velmarquin::panic: panic location=unknown thread=unnamed");
}

TEST(PanicHookDeathTest, PanicAtNamesFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(logging::panic_at("nested borrow of the tabs"),
               "velmarquin::panic: nested borrow of the tabs location=.*panic_hook_test.cpp:[0-9]+ thread=unnamed");
}

TEST(PanicHookDeathTest, FatalSignalIsLoggedThenKills) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        logging::install_panic_hook();
        logging::set_thread_name("lan-discovery");
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), "velmarquin::panic: fatal signal SIGSEGV location=unknown thread=lan-discovery");
}

TEST(FilterText, StrictReadingRefusesWhatPlainReadingSkips) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"", true},
      {"info", true},
      {"warn,velmarquin::app=debug,com::freerdp::core=trace", true},
      {"vnc_engine", true},
      {"info,velmarquin=loud", false},
      {"=debug", false},
      {"velmarquin app=debug", false},
      {"!!", false},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::parse_filter_strict(c.text).has_value(), c.parses) << c.text;
  auto f = logging::parse_filter_strict("error,velmarquin=debug");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->allows(logging::Level::Debug, "velmarquin::gpu"));
  EXPECT_FALSE(f->allows(logging::Level::Warn, "rdp_engine"));
}

}  // namespace panic_hook_test
