// Host records fed to the decryptor in reads of fuzzer-chosen sizes, with a receive buffer the
// "decoder" drains: no byte reaches the buffer unless its record's digest passed, the
// accumulator never holds more than one record plus one read, and errors end the stream. The key
// set is the one the known answers rekey with, so their records are valid seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "session_core/buffer.hpp"
#include "vnc_engine/apple_record.hpp"

namespace {

using namespace vnc_engine;

constexpr std::array<std::uint8_t, 16> kWrapping = {0xbe, 0x68, 0x7b, 0x01, 0x81, 0xdb, 0xf9, 0x96,
                                                    0xc6, 0x7c, 0x4f, 0x51, 0xb1, 0xd1, 0x01, 0xa0};

std::array<std::uint8_t, 32> wrapped_bytes();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const apple_record::WrappingKey key(auth::aes128_cipher(kWrapping));
  static const auto wrapped = wrapped_bytes();
  auto ciphers = apple_record::record_ciphers_from_wrapped(wrapped, key);
  auto& decryptor = ciphers.decryptor;
  // The first byte sizes the reads, the second the receive buffer's room.
  const std::size_t read = std::size_t{data[0]} * 131 + 1;
  session_core::buffer::FixedBuffer receive(std::size_t{data[1]} * 257 + 64);
  for (std::size_t at = 2; at < size;) {
    const std::size_t n = std::min(read, size - at);
    decryptor.append(std::span(data + at, n));
    at += n;
    const std::size_t before = receive.readable_len();
    auto opened = decryptor.decrypt_into(receive);
    if (!opened) return 0;
    if (*opened == 0 && receive.readable_len() != before) std::abort();
    if (decryptor.buffered() > apple_record::kAccumulatorCapacity + read) std::abort();
    // Half of the time the decoder drains what arrived.
    if ((data[at % size] & 1) != 0 && !receive.consume(receive.readable_len())) std::abort();
  }
  return 0;
}

namespace {

std::array<std::uint8_t, 32> wrapped_bytes() {
  // The wrapped K and V of the known answers' rekey.
  const char* hex = "4f3d8689b2bbd69a5bf868fb33993947a5dd8cb11c284cc9e2d6630a43aca2c4";
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  }
  return out;
}

}  // namespace
