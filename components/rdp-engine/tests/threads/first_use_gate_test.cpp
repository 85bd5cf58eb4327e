/*
 * Checks that a gate keeps later calls out until its first call has finished, then lets calls
 * overlap; latches and a promise fix the order of the threads.
 */
#include "rdp_engine/session/first_use_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

using rdp_engine::session::FirstUseGate;

TEST(FirstUseGate, TheFirstCallRunsAloneAndLaterCallsTogether) {
  FirstUseGate gate;
  std::latch first_inside(1);
  std::promise<void> release_first;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  auto enter = [&] {
    const int now = ++inside;
    int seen = most_inside.load();
    // A failed exchange reloads `seen`, so the loop ends once the stored peak is at least `now`.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
  };

  std::thread first([&] {
    gate.pass([&] {
      enter();
      first_inside.count_down();
      release_first.get_future().wait();
      --inside;
      return true;
    });
  });
  // Without this wait the second thread could reach the gate first.
  first_inside.wait();
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    gate.pass([&] {
      enter();
      --inside;
      return true;
    });
    second_done = true;
  });
  // The second call cannot finish while the first one is still inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_done.load());
  release_first.set_value();
  first.join();
  second.join();
  EXPECT_EQ(most_inside.load(), 1);

  // After the first call, two calls are inside at once.
  std::latch both_inside(2);
  auto meet = [&] {
    return gate.pass([&] {
      // Neither call returns until both are inside: a gate still admitting one at a time would
      // hang here instead of failing an expectation.
      both_inside.arrive_and_wait();
      return 7;
    });
  };
  auto a = std::async(std::launch::async, meet);
  auto b = std::async(std::launch::async, meet);
  EXPECT_EQ(a.get() + b.get(), 14);
}
