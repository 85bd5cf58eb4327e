// The Apple record layer on 32 KiB records: sealing and opening beside the floor of the same
// work done by the crypto library alone (AES-128-CBC over the record plus SHA-1 over its
// plaintext); opening should reach 0.8 of that floor. And the sliced password derivation beside
// the library's PBKDF2 at 100,000 iterations: equal output, within 5 %.
#include "secure/random.hpp"
#include "session_core/buffer.hpp"
#include "vnc_engine/apple_record.hpp"
#include "vnc_engine/apple_srp.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace vnc_engine;

// Measures the record cipher and the password derivation, each against plain OpenSSL doing
// comparable work. ciphers() hands out encryptor and decryptor pairs that start from the same
// fixed key material, so records sealed by one pair can be opened by another. The record
// benchmarks report throughput by payload bytes, 32768 per iteration, which keeps their rates
// comparable although a sealed record is longer. A failed seal or open aborts the run, while a
// differing derived key marks that benchmark as failed.
constexpr std::size_t kPayload = 32768;

// The wrapped bytes are fixed at 1, 6, 11 and so on up to 156, so every call returns ciphers in
// the same starting state. BM_OpenRecord depends on that, both to match sender with receiver and
// to rewind the receiver.
apple_record::RecordCiphers ciphers() {
  const apple_record::WrappingKey key(auth::aes128_cipher(std::array<std::uint8_t, 16>{1, 2, 3}));
  std::array<std::uint8_t, 32> wrapped{};
  for (std::size_t i = 0; i < wrapped.size(); ++i) wrapped[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return apple_record::record_ciphers_from_wrapped(wrapped, key);
}

void BM_SealRecord(benchmark::State& state) {
  auto c = ciphers();
  const std::vector<std::uint8_t> payload(kPayload, 0x5A);
  for (auto _ : state) {
    auto n = c.encryptor.seal(payload);
    if (!n) std::abort();
    benchmark::DoNotOptimize(c.encryptor.output().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_SealRecord);

// Records sealed in advance, then opened into a receive buffer the way the session does.
void BM_OpenRecord(benchmark::State& state) {
  auto sender = ciphers();
  auto receiver = ciphers();
  const std::vector<std::uint8_t> payload(kPayload, 0x5A);
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 256; ++i) {
    const auto n = sender.encryptor.seal(payload);
    records.emplace_back(sender.encryptor.output().begin(), sender.encryptor.output().begin() + static_cast<std::ptrdiff_t>(*n));
  }
  session_core::buffer::FixedBuffer receive(262144);
  std::size_t next = 0;
  for (auto _ : state) {
    // A decryptor moves on with each record, so going back to the first one needs a receiver in
    // its starting state. Building it is kept out of the measured time.
    if (next == records.size()) {
      state.PauseTiming();
      receiver = ciphers();
      next = 0;
      state.ResumeTiming();
    }
    receiver.decryptor.append(records[next++]);
    // The returned count is compared with the sealed length, not the payload length. The payloads
    // are equal, so the first record's size serves for all.
    if (receiver.decryptor.decrypt_into(receive, 1) != records[0].size()) std::abort();
    if (!receive.consume(receive.readable_len())) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_OpenRecord);

// The floor: one AES-128-CBC pass and one SHA-1 over the same bytes, nothing else.
void BM_LibraryCbcPlusSha1(benchmark::State& state) {
  // 32800 bytes are 2050 whole AES blocks, which decryption with padding off requires; the last
  // 20, the size of a SHA-1 digest, are left out of the hash below.
  const std::vector<std::uint8_t> plain(32800, 0x5A);
  std::vector<std::uint8_t> out(plain.size() + 16);
  const std::array<std::uint8_t, 16> key{1}, iv{2};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::array<std::uint8_t, 20> digest{};
  for (auto _ : state) {
    int n = 0;
    // Passing only the IV restarts the CBC chain and keeps the key schedule from the setup above.
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
    EVP_DecryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    unsigned int length = 0;
    EVP_Digest(out.data(), plain.size() - 20, digest.data(), &length, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_LibraryCbcPlusSha1);

constexpr std::uint64_t kIterations = 100'000;
const std::vector<std::uint8_t> kPassword = {'h', 'u', 'n', 't', 'e', 'r', '2'};
const std::vector<std::uint8_t> kSalt(16, 0x33);

void BM_SlicedPbkdf2(benchmark::State& state) {
  // SHA-512 yields 64 bytes per PBKDF2 block, so 128 bytes cost two blocks of 100,000 iterations
  // each.
  std::vector<std::uint8_t> ours(128), theirs(128);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()), static_cast<int>(kPassword.size()), kSalt.data(),
                    static_cast<int>(kSalt.size()), static_cast<int>(kIterations), EVP_sha512(), 128, theirs.data());
  for (auto _ : state) {
    apple_srp::WorkControl control;
    if (!apple_srp::sliced_pbkdf2_sha512(kPassword, kSalt, kIterations, ours, control)) std::abort();
  }
  if (ours != theirs) state.SkipWithError("the sliced derivation differs from the library's");
}
BENCHMARK(BM_SlicedPbkdf2)->Unit(benchmark::kMillisecond);

void BM_LibraryPbkdf2(benchmark::State& state) {
  std::vector<std::uint8_t> out(128);
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kPassword.data()), static_cast<int>(kPassword.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), static_cast<int>(kIterations), EVP_sha512(), 128, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibraryPbkdf2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
