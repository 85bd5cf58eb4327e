// The media path's costs: SRTP unprotect of 1,200-byte packets beside libsrtp2 (target: at least
// 0.9 of its rate) and beside bare AES-256-CTR plus HMAC-SHA1 over the same bytes; the reorder
// buffer's peak under the worst pattern its limits allow (at most 32 MiB of payload plus
// bookkeeping); the playout buffer's memory (twice its capacity, 184,320 bytes at 48 kHz stereo);
// the receiver's processor time for one second of 1080p60 HEVC at 20 Mbit/s (target: under 5 %
// of one core), its decoder a stand-in that costs nothing.
#include "../support/media_receiver.hpp"
#include "apple_media/pcm.hpp"
#include "apple_media/reorder.hpp"
#include "apple_media/srtp.hpp"
#include "vnc_engine/media/media_receiver.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p) live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using bench_support::Bytes;
constexpr std::size_t kPayload = 1200 - 12 - 10;
constexpr std::size_t kPackets = 8192;

using bench_support::key_blob;
using bench_support::libsrtp_session;

// 1,200-byte SRTP packets of one stream, protected by libsrtp2 as a host would.
const std::vector<Bytes>& packets() {
  static const std::vector<Bytes> all = [] {
    const Bytes key = key_blob();
    srtp_t sender = libsrtp_session(key, ssrc_any_outbound);
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < kPackets; ++i) {
      Bytes packet{0x80, 100, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0, 0, 1, 0, 0, 0x12, 0x34};
      packet.resize(12 + kPayload, 0x5A);
      bench_support::protect(sender, packet);
      out.push_back(std::move(packet));
    }
    srtp_dealloc(sender);
    return out;
  }();
  return all;
}

void BM_SrtpUnprotect_Ours(benchmark::State& state) {
  const auto& all = packets();
  const Bytes key = key_blob();
  auto receiver = *apple_media::srtp::SrtpReceiver::from_key_blob(key);
  Bytes buffer(9216);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == all.size()) {
      state.PauseTiming();
      receiver = *apple_media::srtp::SrtpReceiver::from_key_blob(key);
      next = 0;
      state.ResumeTiming();
    }
    const Bytes& packet = all[next++];
    std::memcpy(buffer.data(), packet.data(), packet.size());
    auto result = receiver.unprotect(std::span(buffer).first(packet.size()));
    if (!result) state.SkipWithError("unprotect failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

void BM_SrtpUnprotect_Libsrtp2(benchmark::State& state) {
  const auto& all = packets();
  const Bytes key = key_blob();
  srtp_t receiver = libsrtp_session(key, ssrc_any_inbound);
  Bytes buffer(9216);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == all.size()) {
      state.PauseTiming();
      srtp_dealloc(receiver);
      receiver = libsrtp_session(key, ssrc_any_inbound);
      next = 0;
      state.ResumeTiming();
    }
    const Bytes& packet = all[next++];
    std::memcpy(buffer.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (srtp_unprotect(receiver, buffer.data(), &length) != srtp_err_status_ok) state.SkipWithError("unprotect failed");
  }
  srtp_dealloc(receiver);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

// The floor: the two primitives over the same bytes, contexts keyed once.
void BM_SrtpUnprotect_BareOpenssl(benchmark::State& state) {
  const Bytes key(32, 7);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, key.data(), nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
  char digest_name[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_END};
  EVP_MAC_init(mac, key.data(), 20, params);
  const auto& all = packets();
  Bytes buffer(9216);
  std::uint8_t iv[16] = {};
  std::uint8_t digest[20];
  std::size_t next = 0;
  for (auto _ : state) {
    const Bytes& packet = all[next++ % all.size()];
    std::memcpy(buffer.data(), packet.data(), packet.size());
    std::size_t length = 0;
    EVP_MAC_init(mac, nullptr, 0, nullptr);
    EVP_MAC_update(mac, buffer.data(), packet.size() - 10);
    EVP_MAC_update(mac, iv, 4);
    EVP_MAC_final(mac, digest, &length, sizeof digest);
    int written = 0;
    EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(cipher, buffer.data() + 12, &written, buffer.data() + 12, static_cast<int>(kPayload));
    benchmark::DoNotOptimize(digest);
  }
  EVP_MAC_CTX_free(mac);
  EVP_MAC_free(hmac);
  EVP_CIPHER_CTX_free(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1200);
}

// Four SSRCs filling 64 groups of 4 MiB, far beyond what the buffer keeps.
void BM_ReorderPeakMemory(benchmark::State& state) {
  const Bytes payload(9216, 0x42);
  for (auto _ : state) {
    const auto before = live_bytes.load();
    peak_bytes = before;
    std::uint64_t held = 0;
    {
      apple_media::reorder::Reorderer reorderer(apple_media::MediaLimits{}, false);
      for (std::uint32_t group = 0; group < 64; ++group)
        for (std::uint16_t packet = 0; packet < 455; ++packet)
          (void)reorderer.push(group % 4, static_cast<std::uint16_t>(group * 500 + packet), group, false, payload, group);
      held = reorderer.buffered_bytes();
    }
    state.counters["payload_MiB"] = static_cast<double>(held) / (1 << 20);
    state.counters["peak_MiB"] = static_cast<double>(peak_bytes.load() - before) / (1 << 20);
  }
}

void BM_PcmBufferMemory(benchmark::State& state) {
  const std::vector<std::int16_t> samples(960 * 2, 100);
  const std::vector<std::int16_t> flood(200000, 1);
  for (auto _ : state) {
    const auto before = live_bytes.load();
    peak_bytes = before;
    {
      apple_media::pcm::PcmBuffer buffer(48000, 2);
      const auto t0 = apple_media::pcm::PcmBuffer::Clock::time_point{};
      for (int i = 0; i < 200; ++i) buffer.push(samples, t0);
      buffer.push(flood, t0);
      buffer.push_silence(UINT64_MAX, t0);
    }
    state.counters["peak_bytes"] = static_cast<double>(peak_bytes.load() - before);
  }
}

// One second of 1080p60 HEVC at 20 Mbit/s as the host sends it: 60 units of about 41.7 kB, each in
// FU packets of 1,200 bytes with the DONL in every one, protected by libsrtp2.
const std::vector<Bytes>& stream_second() {
  static const std::vector<Bytes> all = [] {
    const Bytes key = key_blob();
    srtp_t sender = libsrtp_session(key, ssrc_any_outbound);
    std::vector<Bytes> out;
    constexpr std::size_t kUnitBytes = 20'000'000 / 8 / 60;
    constexpr std::size_t kBody = 1200 - 12 - 10 - 5;
    std::uint16_t sequence = 0;
    for (std::uint16_t frame = 0; frame < 60; ++frame) {
      const std::uint32_t timestamp = frame * 1500u;
      for (std::size_t sent = 0; sent < kUnitBytes; sent += kBody) {
        const bool first = sent == 0, last = sent + kBody >= kUnitBytes;
        Bytes packet{0x80, static_cast<std::uint8_t>(100 | (last ? 0x80 : 0)), static_cast<std::uint8_t>(sequence >> 8),
                     static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(timestamp >> 24),
                     static_cast<std::uint8_t>(timestamp >> 16), static_cast<std::uint8_t>(timestamp >> 8),
                     static_cast<std::uint8_t>(timestamp), 0, 0, 0x03, 0xE8};
        const std::uint8_t type = frame == 0 ? 19 : 1;
        packet.insert(packet.end(), {49 << 1, 1, static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type),
                                     static_cast<std::uint8_t>(frame >> 8), static_cast<std::uint8_t>(frame)});
        packet.resize(packet.size() + std::min(kBody, kUnitBytes - sent), 0x5A);
        bench_support::protect(sender, packet);
        out.push_back(std::move(packet));
        ++sequence;
      }
    }
    srtp_dealloc(sender);
    return out;
  }();
  return all;
}

// Time per iteration is processor time per second of stream; `cpu_per_stream_second` says the same as a
// fraction of one core (5 ms is 0.5 %).
void BM_ReceiverCpu(benchmark::State& state) {
  const auto& all = stream_second();
  Bytes buffer(vnc_engine::media::receive_buffer_size);
  std::uint64_t presented = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = bench_support::make_receiver(nullptr, vnc_engine::media::VideoCodec::Hevc);
    if (!made) {
      state.SkipWithError("the receiver could not be made");
      break;
    }
    auto& receiver = *made->first;
    state.ResumeTiming();
    bench_support::ReceiverTicks ticks;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::uint64_t now = i * 1000 / all.size();
      std::memcpy(buffer.data(), all[i].data(), all[i].size());
      receiver.on_video_datagram(std::span(buffer).first(all[i].size()), false, now);
      receiver.send_feedback(now);
      ticks.at(receiver, now);
    }
    presented = receiver.stats().frames_presented;
  }
  if (presented != 60) state.SkipWithError("not every unit was presented");
  state.counters["cpu_per_stream_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SrtpUnprotect_Ours);
BENCHMARK(BM_SrtpUnprotect_Libsrtp2);
BENCHMARK(BM_SrtpUnprotect_BareOpenssl);
BENCHMARK(BM_ReorderPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmBufferMemory)->Iterations(1);
BENCHMARK(BM_ReceiverCpu)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
