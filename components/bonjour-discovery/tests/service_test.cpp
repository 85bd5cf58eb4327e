#include "bonjour_discovery/service.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace bd = bonjour_discovery;
namespace svc = bonjour_discovery::service;
using namespace discovery_test;
using Clock = std::chrono::steady_clock;

namespace service_test {

bd::DiscoveredAddress v4(std::uint8_t last) { return bd::DiscoveredAddress::v4({10, 0, 0, last}); }

const char* kind(const std::optional<bd::DiscoveryChange>& change) {
  if (!change) return "nothing";
  if (std::holds_alternative<bd::Discovered>(*change)) return "discovered";
  if (std::holds_alternative<bd::Updated>(*change)) return "updated";
  return "gone";
}

class ApplyEvent : public testing::Test {
 protected:
  std::optional<bd::DiscoveryChange> apply(const bd::DiscoveryEvent& event) {
    now += std::chrono::seconds(1);
    return svc::apply_event(table, event, now);
  }
  svc::ServiceTable table;
  Clock::time_point now{};
};

TEST_F(ApplyEvent, ReportsNewChangedAndGoneServicesOnly) {
  auto service = resolved("Mac");
  service.addresses = {v4(1), v4(2)};
  EXPECT_STREQ(kind(apply(bd::Resolved{service})), "discovered");
  const auto first_seen = table.at("Mac").first_seen;

  EXPECT_STREQ(kind(apply(bd::Resolved{service})), "nothing");
  EXPECT_EQ(table.at("Mac").last_seen, now);

  service.addresses = {v4(2), v4(1)};  // the order counts
  const auto change = apply(bd::Resolved{service});
  ASSERT_STREQ(kind(change), "updated");
  EXPECT_EQ(std::get<bd::Updated>(*change).service.addresses, (std::vector{v4(2), v4(1)}));
  EXPECT_EQ(table.at("Mac").first_seen, first_seen);

  EXPECT_STREQ(kind(apply(bd::Removed{"Other"})), "nothing");
  const auto gone = apply(bd::Removed{"Mac\x01"});
  ASSERT_STREQ(kind(gone), "gone");
  EXPECT_EQ(std::get<bd::Gone>(*gone).instance, "Mac");
  EXPECT_TRUE(table.empty());
}

TEST_F(ApplyEvent, IgnoresUnusableAnnouncements) {
  EXPECT_STREQ(kind(apply(bd::Resolved{resolved("\x01\x02 \t")})), "nothing");
  EXPECT_STREQ(kind(apply(bd::Resolved{resolved("Mac", 0)})), "nothing");
  EXPECT_TRUE(table.empty());
}

TEST_F(ApplyEvent, AFullTableTakesNoNewServiceUntilOneGoes) {
  for (std::size_t i = 0; i < svc::kMaxServices; ++i) apply(bd::Resolved{resolved(fmt::format("host-{}", i))});
  ASSERT_EQ(table.size(), svc::kMaxServices);
  EXPECT_STREQ(kind(apply(bd::Resolved{resolved("late")})), "nothing");
  auto known = resolved("host-7", 5901);
  EXPECT_STREQ(kind(apply(bd::Resolved{known})), "updated");
  apply(bd::Removed{"host-0"});
  EXPECT_STREQ(kind(apply(bd::Resolved{resolved("late")})), "discovered");
}

TEST_F(ApplyEvent, NewAddressesComeFirstAndTheListStaysBounded) {
  auto service = resolved("Mac");
  for (std::uint8_t i = 0; i < 10; ++i) service.addresses.push_back(v4(i));
  apply(bd::Resolved{service});
  service.addresses.clear();
  for (std::uint8_t i = 100; i < 110; ++i) service.addresses.push_back(v4(i));
  apply(bd::Resolved{service});

  const auto& merged = table.at("Mac").addresses;
  ASSERT_EQ(merged.size(), svc::kMaxAddresses);
  for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(merged[i], v4(100 + i));
  for (std::uint8_t i = 0; i < 6; ++i) EXPECT_EQ(merged[10 + i], v4(i));
}

TEST_F(ApplyEvent, PropertyMapKeepsTheFirst32KeysAndDropsEmptyOnes) {
  auto service = resolved("Mac");
  for (int i = 0; i < 40; ++i) service.txt[fmt::format("k{:02}", i)] = "v";
  apply(bd::Resolved{service});
  EXPECT_EQ(table.at("Mac").txt.size(), 32u);
  EXPECT_TRUE(table.at("Mac").txt.contains("k31"));
  EXPECT_FALSE(table.at("Mac").txt.contains("k32"));

  service.txt[" "] = "blank key";  // sorts first, still counts toward the 32
  apply(bd::Resolved{service});
  EXPECT_EQ(table.at("Mac").txt.size(), 31u);
  EXPECT_FALSE(table.at("Mac").txt.contains("k31"));
}

struct ServiceHarness {
  std::shared_ptr<SourceScript> script = std::make_shared<SourceScript>();
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST(DiscoveryServiceThread, ReportsOneChangePerCallFromTheDiscoveryThread) {
  ServiceHarness h;
  auto service = svc::spawn(std::make_unique<FakeSource>(h.script), h.listener);
  h.script->push(bd::Resolved{resolved("a")});
  h.script->push(bd::Resolved{resolved("a")});
  h.script->push(bd::Resolved{resolved("b")});
  h.script->push(bd::Removed{"a"});
  const auto calls = h.listener->wait_for_calls(3);
  svc::stop(service);

  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.size(), 1u);
  EXPECT_EQ(std::get<bd::Discovered>(calls[0][0]).service.instance, "a");
  EXPECT_EQ(std::get<bd::Discovered>(calls[1][0]).service.instance, "b");
  EXPECT_EQ(std::get<bd::Gone>(calls[2][0]).instance, "a");
  EXPECT_EQ(h.script->poll_thread, "discovery");
  EXPECT_EQ(h.script->stops, 1);
  EXPECT_TRUE(h.script->destroyed);
}

TEST(DiscoveryServiceThread, ARepeatedFailureIsLoggedOnceUntilThePollsRecover) {
  LogCapture capture;
  ServiceHarness h;
  h.script->every_poll = bd::DiscoveryError::failure("socket closed");
  auto service = svc::spawn(std::make_unique<FakeSource>(h.script), h.listener);
  while (h.script->polls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(h.script->mutex);
    h.script->every_poll.reset();
  }
  // A poll that returns anything, here an event that changes nothing, is a healthy one.
  h.script->push(bd::Removed{"unknown"});
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (capture.sink().with_target("bonjour_discovery::service").size() < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  svc::stop(service);

  std::vector<std::string> messages;
  for (const auto& e : capture.sink().with_target("bonjour_discovery::service")) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"discovery unhealthy: discovery failure: socket closed",
                                                "discovery healthy again"}));
}

TEST(DiscoveryServiceThread, AStoppedSourceEndsTheThreadWithoutAStopRequest) {
  ServiceHarness h;
  h.script->push_error(bd::DiscoveryError::stopped());
  auto service = svc::spawn(std::make_unique<FakeSource>(h.script), h.listener);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!h.script->destroyed && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(h.script->destroyed);
  EXPECT_EQ(h.script->stops, 1);
  EXPECT_FALSE(service.state()->stop_requested);
  svc::stop(service);
  svc::stop(service);  // a second stop finds nothing to join
}

}  // namespace service_test
