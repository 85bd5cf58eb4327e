// The media path's costs: SRTP unprotect of 1,200-byte packets beside libsrtp2 (target: at least
// 0.9 of its rate) and beside bare AES-256-CTR plus HMAC-SHA1 over the same bytes; the reorder
// buffer's peak under the worst pattern its limits allow (at most 32 MiB of payload plus
// bookkeeping); the playout buffer's memory (twice its capacity, 184,320 bytes at 48 kHz stereo).
#include "apple_media/pcm.hpp"
#include "apple_media/reorder.hpp"
#include "apple_media/srtp.hpp"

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

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPayload = 1200 - 12 - 10;
constexpr std::size_t kPackets = 8192;

Bytes key_blob() {
  Bytes blob(apple_media::srtp::key_blob_size);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return blob;
}

srtp_t libsrtp_session(const Bytes& key, srtp_ssrc_type_t type) {
  srtp_init();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = type;
  policy.key = const_cast<unsigned char*>(key.data());
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) std::abort();
  return session;
}

// 1,200-byte SRTP packets of one stream, protected by libsrtp2 as a host would.
const std::vector<Bytes>& packets() {
  static const std::vector<Bytes> all = [] {
    const Bytes key = key_blob();
    srtp_t sender = libsrtp_session(key, ssrc_any_outbound);
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < kPackets; ++i) {
      Bytes packet{0x80, 100, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0, 0, 1, 0, 0, 0x12, 0x34};
      packet.resize(12 + kPayload, 0x5A);
      int length = static_cast<int>(packet.size());
      packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
      if (srtp_protect(sender, packet.data(), &length) != srtp_err_status_ok) std::abort();
      packet.resize(static_cast<std::size_t>(length));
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

BENCHMARK(BM_SrtpUnprotect_Ours);
BENCHMARK(BM_SrtpUnprotect_Libsrtp2);
BENCHMARK(BM_SrtpUnprotect_BareOpenssl);
BENCHMARK(BM_ReorderPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcmBufferMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
