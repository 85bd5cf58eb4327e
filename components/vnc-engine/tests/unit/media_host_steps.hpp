// The host's side of a High Performance negotiation over the records, shared by the engine's
// tests and the program's scripted host: media-init rectangles, and the client's plaintext read
// record by record as far as the host needs it.
#pragma once

#include "test_record_host.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace vnc_test::media {

// A media-init message of kind 1: the host announces (or restarts) its stream.
inline const Bytes kAnnouncement = {0, 1, 0, 0, 0, 0, 0, 0};

// A FramebufferUpdate carrying one media-init rectangle.
inline Bytes media_rect(const Bytes& payload) {
  return cat({{0, 0}, u16(1), u16(0), u16(0), u16(0), u16(0), u32(1010), u16(static_cast<std::uint16_t>(payload.size())),
              payload});
}

class ClientStream {
 public:
  explicit ClientStream(RecordStream from) : from_(std::move(from)) {}

  // Past the next `needle`; false when it did not come within many records.
  bool find(asio::ip::tcp::socket& socket, const Bytes& needle) {
    for (int records = 0; records < 5000; ++records) {
      const auto at = std::search(plain_.begin() + static_cast<std::ptrdiff_t>(read_), plain_.end(), needle.begin(), needle.end());
      if (at != plain_.end()) {
        read_ = static_cast<std::size_t>(at - plain_.begin()) + needle.size();
        return true;
      }
      more(socket);
    }
    return false;
  }

  // The next media offer (message 28): 28, 0, its length, then 3 in its fourth and fifth bytes.
  std::optional<Bytes> offer(asio::ip::tcp::socket& socket) {
    for (int records = 0; records < 5000; ++records) {
      for (std::size_t i = read_; i + 6 <= plain_.size(); ++i) {
        if (plain_[i] != 28 || plain_[i + 1] != 0 || plain_[i + 4] != 0 || plain_[i + 5] != 3) continue;
        const std::size_t length = 4 + (std::size_t{plain_[i + 2]} << 8 | plain_[i + 3]);
        if (i + length > plain_.size()) break;
        read_ = i + length;
        return Bytes(plain_.begin() + static_cast<std::ptrdiff_t>(i), plain_.begin() + static_cast<std::ptrdiff_t>(read_));
      }
      more(socket);
    }
    return std::nullopt;
  }

  // The first mode's width and height in the next display configuration (message 29): 29, 0,
  // its length L, 1, 1, four zero bytes, L - 8, and its modes from byte 168.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> display_mode(asio::ip::tcp::socket& socket) {
    const auto u16_at = [&](std::size_t at) { return std::size_t{plain_[at]} << 8 | plain_[at + 1]; };
    const auto u32_at = [&](std::size_t at) { return static_cast<std::uint32_t>(u16_at(at) << 16 | u16_at(at + 2)); };
    for (int records = 0; records < 5000; ++records) {
      for (std::size_t i = read_; i + 14 <= plain_.size(); ++i) {
        if (plain_[i] != 29 || plain_[i + 1] != 0 || u16_at(i + 4) != 1 || u16_at(i + 6) != 1 || u32_at(i + 8) != 0 ||
            u16_at(i + 12) + 8 != u16_at(i + 2))
          continue;
        const std::size_t length = 4 + u16_at(i + 2);
        if (length < 196) continue;
        if (i + length > plain_.size()) break;
        read_ = i + length;
        return std::pair{u32_at(i + 168), u32_at(i + 172)};
      }
      more(socket);
    }
    return std::nullopt;
  }

  // Exactly these bytes next, reading as needed.
  bool next_is(asio::ip::tcp::socket& socket, const Bytes& wanted) {
    while (plain_.size() - read_ < wanted.size()) more(socket);
    const bool equal = std::equal(wanted.begin(), wanted.end(), plain_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ += wanted.size();
    return equal;
  }

 private:
  void more(asio::ip::tcp::socket& socket) {
    const Bytes payload = from_.open_from(socket);
    plain_.insert(plain_.end(), payload.begin(), payload.end());
  }

  RecordStream from_;
  Bytes plain_;
  std::size_t read_ = 0;
};

}  // namespace vnc_test::media
