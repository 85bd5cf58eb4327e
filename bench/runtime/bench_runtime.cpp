// Hand-off costs of the async layer, beside Asio's own concurrent_channel as the reference: a
// value through a channel between two coroutines on different workers, a Notify ping-pong, and
// spawning plus joining a trivial task.
#include "runtime/runtime_all.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_future.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

// Times hand-offs between coroutines that run on a two-worker runtime. The benchmark thread only
// starts the coroutines and blocks on their results, which is why wall-clock time is used
// throughout. The two channel benchmarks have the same shape, a producer sending 20,000 numbers
// and a consumer adding them up, so their item rates can be set side by side. Each benchmark
// starts its runtime outside the measured loop, while channels and notifiers are made anew in each
// iteration.
constexpr std::int64_t kItems = 20000;

std::unique_ptr<runtime::Runtime> start(std::size_t workers) {
  runtime::RuntimeOptions options;
  options.worker_threads = workers;
  options.blocking_threads = 1;
  auto started = runtime::Runtime::start(options);
  if (!started) std::abort();
  return std::move(*started);
}

void BM_ChannelThroughput(benchmark::State& state) {
  auto rt = start(2);
  for (auto _ : state) {
    // A new channel each time, since the producer closes the old one.
    runtime::Channel<std::int64_t> channel(static_cast<std::size_t>(state.range(0)));
    // The coroutine takes the channel as a parameter, which is stored in its frame. The producer
    // is detached and may outlive this iteration's lambda, so a captured channel could be gone
    // while it still runs.
    auto producer = [](runtime::Channel<std::int64_t> ch) -> asio::awaitable<void> {
      for (std::int64_t i = 0; i < kItems; ++i) co_await ch.send(i);
      // Closing is what ends the consumer's loop; without it sum.get() would wait forever.
      ch.close();
    };
    auto consumer = [](runtime::Channel<std::int64_t> ch) -> asio::awaitable<std::int64_t> {
      std::int64_t sum = 0;
      while (auto v = co_await ch.receive()) sum += *v;
      co_return sum;
    };
    auto sum = asio::co_spawn(rt->executor(), consumer(channel), asio::use_future);
    asio::co_spawn(rt->executor(), producer(channel), asio::detached);
    benchmark::DoNotOptimize(sum.get());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelThroughput)->Arg(1)->Arg(64)->UseRealTime();

void BM_AsioConcurrentChannelThroughput(benchmark::State& state) {
  auto rt = start(2);
  using AsioChannel = asio::experimental::concurrent_channel<void(std::error_code, std::int64_t)>;
  for (auto _ : state) {
    auto channel = std::make_shared<AsioChannel>(rt->executor(), static_cast<std::size_t>(state.range(0)));
    auto producer = [](std::shared_ptr<AsioChannel> ch) -> asio::awaitable<void> {
      for (std::int64_t i = 0; i < kItems; ++i) co_await ch->async_send(std::error_code{}, i, asio::use_awaitable);
      ch->close();
    };
    auto consumer = [](std::shared_ptr<AsioChannel> ch) -> asio::awaitable<std::int64_t> {
      std::int64_t sum = 0;
      for (;;) {
        // as_tuple returns the error as a value, so the closed channel ends the loop instead of
        // throwing.
        auto [ec, v] = co_await ch->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) break;
        sum += v;
      }
      co_return sum;
    };
    auto sum = asio::co_spawn(rt->executor(), consumer(channel), asio::use_future);
    asio::co_spawn(rt->executor(), producer(channel), asio::detached);
    benchmark::DoNotOptimize(sum.get());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_AsioConcurrentChannelThroughput)->Arg(1)->Arg(64)->UseRealTime();

void BM_NotifyPingPong(benchmark::State& state) {
  auto rt = start(2);
  for (auto _ : state) {
    runtime::Notify ping;
    runtime::Notify pong;
    auto side = [](runtime::Notify in, runtime::Notify out, bool first) -> asio::awaitable<void> {
      for (std::int64_t i = 0; i < kItems; ++i) {
        // One side notifies before it waits and the other after; if both waited first, neither
        // would wake. A notification sent before the partner is waiting has to be kept for it.
        if (first) out.notify_one();
        co_await in.notified();
        if (!first) out.notify_one();
      }
    };
    auto a = asio::co_spawn(rt->executor(), side(ping, pong, true), asio::use_future);
    auto b = asio::co_spawn(rt->executor(), side(pong, ping, false), asio::use_future);
    a.get();
    b.get();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_NotifyPingPong)->UseRealTime();

void BM_SpawnAndJoin(benchmark::State& state) {
  auto rt = start(2);
  auto trivial = []() -> asio::awaitable<int> { co_return 1; };
  for (auto _ : state) {
    auto task = runtime::spawn(rt->executor(), trivial());
    benchmark::DoNotOptimize(task.join_for(std::chrono::seconds(5)));
  }
}
BENCHMARK(BM_SpawnAndJoin)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
