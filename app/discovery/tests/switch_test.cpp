#include "velmarquin/stores/discovery.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "velmarquin/app/sidebar/discovery_listener.hpp"

namespace bd = bonjour_discovery;
namespace stores = velmarquin::stores;
using namespace discovery_test;
using Clock = std::chrono::steady_clock;

namespace switch_test {

class DiscoverySwitch : public testing::Test {
 protected:
  // A factory that hands out a fresh scripted source, or fails with `error`.
  struct Backend {
    std::vector<std::shared_ptr<SourceScript>> started;
    std::optional<bd::DiscoveryError> error;
    std::shared_ptr<std::atomic<bool>> last_rdp_switch;

    stores::SourceResult start() {
      if (error) return std::unexpected(*error);
      started.push_back(std::make_shared<SourceScript>());
      return std::make_unique<FakeSource>(started.back());
    }
  };

  stores::DiscoverySources sources() {
    return {[this] { return dnssd.start(); },
            [this](std::shared_ptr<std::atomic<bool>> rdp) {
              lan.last_rdp_switch = rdp;
              return lan.start();
            }};
  }

  std::expected<bool, std::string> switch_to(bool on) {
    enabled = on;
    return stores::set_discovery(discovery, enabled, rdp_switch, sources(), listener);
  }

  void TearDown() override { stores::stop_discovery(discovery); }

  Backend dnssd;
  Backend lan;
  std::atomic<bool> enabled{false};
  std::shared_ptr<std::atomic<bool>> rdp_switch = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  stores::DiscoveryServices discovery;
};

std::vector<std::string> messages(CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.with_target("velmarquin::stores")) out.push_back(e.message);
  return out;
}

TEST_F(DiscoverySwitch, OnStartsBothSourcesOnceAndOffStopsThem) {
  LogCapture capture;
  EXPECT_EQ(switch_to(true), true);
  EXPECT_EQ(switch_to(true), true);  // already running: nothing restarts
  ASSERT_EQ(dnssd.started.size(), 1u);
  ASSERT_EQ(lan.started.size(), 1u);
  EXPECT_EQ(lan.last_rdp_switch, rdp_switch);
  EXPECT_EQ(discovery.running(), 2u);
  const auto events = capture.sink().with_target("velmarquin::stores");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "discovery started");
  EXPECT_EQ(events[0].field("browses"), "2");

  EXPECT_EQ(switch_to(false), false);
  EXPECT_EQ(discovery.running(), 0u);
  for (const auto& script : {dnssd.started[0], lan.started[0]}) {
    EXPECT_EQ(script->stops, 1);
    EXPECT_TRUE(script->destroyed);
  }
  EXPECT_EQ(switch_to(false), false);  // nothing runs: nothing is logged
  EXPECT_EQ(messages(capture.sink()), (std::vector<std::string>{"discovery started", "discovery stopped"}));
}

TEST_F(DiscoverySwitch, OneFailingSourceLeavesTheOtherRunning) {
  LogCapture capture;
  dnssd.error = bd::DiscoveryError::start_failed("no daemon");
  EXPECT_EQ(switch_to(true), true);
  EXPECT_EQ(discovery.running(), 1u);
  EXPECT_EQ(lan.started.size(), 1u);
  const auto events = capture.sink().with_target("velmarquin::stores");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, logging::Level::Warn);
  EXPECT_EQ(events[0].message,
            "browsing could not be started: Bonjour: the discovery backend could not be started: no daemon");
  EXPECT_EQ(events[1].message, "discovery started");
  EXPECT_EQ(events[1].field("browses"), "1");
}

TEST_F(DiscoverySwitch, BothFailingReportsBothAndTheNextSwitchTriesAgain) {
  dnssd.error = bd::DiscoveryError::start_failed("no daemon");
  lan.error = bd::DiscoveryError::failure("no adapter");
  EXPECT_EQ(switch_to(true),
            std::unexpected(std::string("Bonjour: the discovery backend could not be started: no daemon; "
                                        "LAN: discovery failure: no adapter")));
  EXPECT_EQ(discovery.running(), 0u);
  dnssd.error.reset();
  lan.error.reset();
  EXPECT_EQ(switch_to(true), true);
  EXPECT_EQ(discovery.running(), 2u);
}

TEST_F(DiscoverySwitch, OneMissingBackEndCountsAsASourceThatCannotStartAndNoneIsNoFailure) {
  enabled = true;
  auto only_lan = sources();
  only_lan.dnssd = nullptr;
  lan.error = bd::DiscoveryError::failure("no adapter");
  const auto result = stores::set_discovery(discovery, enabled, rdp_switch, only_lan, listener);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Bonjour: the discovery backend could not be started: "));
  EXPECT_NE(result.error().find("; LAN: "), std::string::npos);

  EXPECT_EQ(stores::set_discovery(discovery, enabled, rdp_switch, {}, listener), false);
  EXPECT_EQ(discovery.running(), 0u);
}

TEST_F(DiscoverySwitch, StoppingWakesBothPollsAndJoinsTheThreadsAtOnce) {
  ASSERT_EQ(switch_to(true), true);
  // Let both threads settle into a poll that would wait its whole minute.
  while (dnssd.started[0]->polls < 1 || lan.started[0]->polls < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto begin = Clock::now();
  stores::stop_discovery(discovery);
  const auto took = Clock::now() - begin;
  EXPECT_TRUE(dnssd.started[0]->destroyed);
  EXPECT_TRUE(lan.started[0]->destroyed);
  // A margin for loaded sanitizer runs, far short of the polls' minute.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(DiscoverySwitch, WakingMakesEverySleepingSourcePollAgain) {
  ASSERT_EQ(switch_to(true), true);
  while (dnssd.started[0]->polls < 1 || lan.started[0]->polls < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int dnssd_polls = dnssd.started[0]->polls, lan_polls = lan.started[0]->polls;
  stores::wake_discovery(discovery);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while ((dnssd.started[0]->polls == dnssd_polls || lan.started[0]->polls == lan_polls) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(dnssd.started[0]->polls, dnssd_polls + 1);
  EXPECT_EQ(lan.started[0]->polls, lan_polls + 1);
}

TEST_F(DiscoverySwitch, ChangesReachTheUiThreadInOrder) {
  LogCapture capture;
  FakeUiThread ui;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> seen;
  bool off_ui_thread = false;
  listener.reset();
  auto app_listener = velmarquin::app::sidebar::apply_discovery_events(
      [&](std::move_only_function<void()> work) { return ui.post(std::move(work)); },
      [&](std::vector<bd::DiscoveryChange> changes) {
        std::lock_guard lock(mutex);
        off_ui_thread |= std::this_thread::get_id() != ui.id();
        for (const auto& change : changes) {
          if (const auto* d = std::get_if<bd::Discovered>(&change)) seen.push_back("+" + d->service.instance);
          if (const auto* u = std::get_if<bd::Updated>(&change)) seen.push_back("~" + u->service.instance);
          if (const auto* g = std::get_if<bd::Gone>(&change)) seen.push_back("-" + g->instance);
        }
        arrived.notify_all();
      });
  enabled = true;
  ASSERT_EQ(stores::set_discovery(discovery, enabled, rdp_switch, sources(), app_listener), true);

  auto& source = *dnssd.started[0];
  auto changed = resolved("mac");
  changed.port = 5901;
  source.push(bd::Resolved{resolved("mac")});
  source.push(bd::Resolved{resolved("pc")});
  source.push(bd::Resolved{changed});
  source.push(bd::Removed{"pc"});
  {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() == 4; });
    EXPECT_EQ(seen, (std::vector<std::string>{"+mac", "+pc", "~mac", "-pc"}));
    EXPECT_FALSE(off_ui_thread);
  }
  stores::stop_discovery(discovery);

  std::vector<std::string> logged;
  for (const auto& e : capture.sink().with_target("velmarquin::app::sidebar")) logged.push_back(e.message);
  EXPECT_EQ(logged, (std::vector<std::string>{"host discovered", "host discovered", "host updated", "host gone"}));
  const auto first = capture.sink().with_target("velmarquin::app::sidebar").front();
  EXPECT_EQ(first.field("endpoint"), "mac.local:5900");
  EXPECT_EQ(first.field("name"), "mac");
}

}  // namespace switch_test
