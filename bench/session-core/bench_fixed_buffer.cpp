// The fixed I/O buffer on the paths it serves: small client messages queued into the outbox and
// drained by the writer, and socket-sized reads committed and consumed by a decoder. Each figure
// sits beside a plain memcpy of the same bytes, the floor the buffer cannot beat.
#include "session_core/buffer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using session_core::buffer::FixedBuffer;

constexpr std::size_t outbox_capacity = 1'048'576;
constexpr std::size_t receive_capacity = 262'144;

// Messages of `state.range(0)` bytes pushed until the outbox is nearly full, then drained.
void BM_OutboxPushDrain(benchmark::State& state) {
  const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5A);
  FixedBuffer outbox(outbox_capacity);
  const std::size_t per_round = outbox_capacity / message.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < per_round; ++i) {
      if (!outbox.push(message)) std::abort();
    }
    benchmark::DoNotOptimize(outbox.readable().data());
    if (!outbox.consume(outbox.readable_len())) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_round * message.size()));
}
BENCHMARK(BM_OutboxPushDrain)->Arg(6)->Arg(64)->Arg(4096);

void BM_MemcpySameMessages(benchmark::State& state) {
  const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> target(outbox_capacity);
  const std::size_t per_round = outbox_capacity / message.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < per_round; ++i)
      std::memcpy(target.data() + i * message.size(), message.data(), message.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_round * message.size()));
}
BENCHMARK(BM_MemcpySameMessages)->Arg(6)->Arg(64)->Arg(4096);

// 16 KiB reads where a decoder leaves a 100-byte partial record behind each time, so every
// read compacts first: the worst case of the receive path.
void BM_ReceiveWithCompaction(benchmark::State& state) {
  FixedBuffer receive(receive_capacity);
  const std::vector<std::uint8_t> chunk(16'384, 0x33);
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      auto tail = receive.writable(chunk.size());
      const std::size_t n = std::min(tail.size(), chunk.size());
      std::memcpy(tail.data(), chunk.data(), n);
      if (!receive.commit(n)) std::abort();
      benchmark::DoNotOptimize(receive.readable().data());
      if (!receive.consume(receive.readable_len() - std::min<std::size_t>(100, receive.readable_len()))) std::abort();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64 * chunk.size()));
}
BENCHMARK(BM_ReceiveWithCompaction);

}  // namespace

BENCHMARK_MAIN();
