// A one-connection RFB server (on 127.0.0.1 unless told another address) that plays a script: send bytes, expect bytes, skip
// bytes, run a custom step, or stall (stop answering and hold the connection until the client
// closes it). Runs on its own thread with blocking sockets, so it shares nothing with the engine.
#pragma once

#include "rfb_protocol/types.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vnc_test {

using Bytes = std::vector<std::uint8_t>;

struct Step {
  enum class Kind { Send, Expect, Skip, Custom, Stall };
  Kind kind = Kind::Send;
  Bytes bytes;
  std::size_t count = 0;
  // Returns an empty text on success, else what went wrong.
  std::function<std::string(asio::ip::tcp::socket&)> custom;
};

inline Step send(Bytes bytes) { return {Step::Kind::Send, std::move(bytes), 0, {}}; }
inline Step expect(Bytes bytes) { return {Step::Kind::Expect, std::move(bytes), 0, {}}; }
inline Step skip(std::size_t count) { return {Step::Kind::Skip, {}, count, {}}; }
inline Step custom(std::function<std::string(asio::ip::tcp::socket&)> f) { return {Step::Kind::Custom, {}, 0, std::move(f)}; }
inline Step stall() { return {Step::Kind::Stall, {}, 0, {}}; }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes banner(std::uint16_t major, std::uint16_t minor) {
  const auto b = rfb_protocol::types::RfbVersion::banner(major, minor);
  return Bytes(b.begin(), b.end());
}
inline Bytes reason(std::string_view s) { return cat({u32(static_cast<std::uint32_t>(s.size())), text(s)}); }
// The 24-byte header and the name bytes.
inline Bytes server_init(std::uint16_t width, std::uint16_t height, const Bytes& name) {
  const auto format = rfb_protocol::types::PixelFormat{}.to_bytes();
  return cat({u16(width), u16(height), Bytes(format.begin(), format.end()), u32(static_cast<std::uint32_t>(name.size())),
              name});
}
// The 22-byte Apple prefix; `commands` are the message numbers of the host's command set.
inline Bytes apple_prefix(std::uint32_t flags, std::initializer_list<std::uint8_t> commands) {
  Bytes opaque(16, 0);
  for (std::uint8_t n : commands) opaque[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
  return cat({u16(0), u32(flags), opaque});
}
inline Bytes session_record(std::uint32_t allowed, std::string_view user) {
  Bytes record = cat({u16(74), u16(0), u32(allowed), Bytes(4, 0)});
  Bytes name(64, 0);
  std::copy(user.begin(), user.end(), name.begin());
  return cat({record, name});
}

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> script,
                          asio::ip::tcp::endpoint at = {asio::ip::make_address("127.0.0.1"), 0})
      : acceptor_(io_, at), socket_(io_), script_(std::move(script)) {
    address_ = acceptor_.local_endpoint().address().to_string();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }

  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Wakes a blocked accept or read.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (socket_.is_open()) ::shutdown(socket_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  std::string endpoint() const { return address_ + ":" + std::to_string(port_); }

  // True once the script stalled (or ended); false on time-out.
  bool wait_stalled(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return stalled_ || finished_; });
  }
  // True once the client closed the connection after the stall or the end of the script.
  bool wait_client_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return client_closed_; });
  }
  // Empty when every step went as scripted.
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  std::size_t steps_done() {
    std::lock_guard lock(mutex_);
    return steps_done_;
  }

 private:
  void run() {
    std::error_code error;
    acceptor_.accept(socket_, error);
    if (error) return finish("no client connected: " + error.message());
    for (auto& step : script_) {
      std::string problem;
      switch (step.kind) {
        case Step::Kind::Send:
          asio::write(socket_, asio::buffer(step.bytes), error);
          if (error) problem = "send failed: " + error.message();
          break;
        case Step::Kind::Expect: {
          Bytes got(step.bytes.size());
          asio::read(socket_, asio::buffer(got), error);
          if (error) {
            problem = "expected bytes did not come: " + error.message();
          } else if (got != step.bytes) {
            problem = "unexpected bytes from the client";
          }
          break;
        }
        case Step::Kind::Skip: {
          Bytes got(step.count);
          asio::read(socket_, asio::buffer(got), error);
          if (error) problem = "bytes to skip did not come: " + error.message();
          break;
        }
        case Step::Kind::Custom:
          // A custom step's blocking reads and writes throw when the client goes; on this
          // thread that would end the whole process.
          try {
            problem = step.custom(socket_);
          } catch (const std::exception& e) {
            problem = std::string("the step failed: ") + e.what();
          }
          break;
        case Step::Kind::Stall: {
          {
            std::lock_guard lock(mutex_);
            stalled_ = true;
          }
          cv_.notify_all();
          return drain();
        }
      }
      if (!problem.empty()) return finish(problem);
      std::lock_guard lock(mutex_);
      ++steps_done_;
    }
    finish("");
    drain();
  }

  // Reads until the client closes the connection.
  void drain() {
    std::uint8_t sink[4096];
    std::error_code error;
    while (!error) socket_.read_some(asio::buffer(sink), error);
    {
      std::lock_guard lock(mutex_);
      client_closed_ = !stopping_;
    }
    cv_.notify_all();
  }

  void finish(std::string problem) {
    {
      std::lock_guard lock(mutex_);
      if (failure_.empty()) failure_ = std::move(problem);
      finished_ = true;
    }
    cv_.notify_all();
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  std::vector<Step> script_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stalled_ = false;
  bool finished_ = false;
  bool client_closed_ = false;
  bool stopping_ = false;
  std::size_t steps_done_ = 0;
  std::string failure_;
};

}  // namespace vnc_test
