// Stand-ins for what the negotiation starts: a launcher that records what it is asked to do and
// hands out handles the test controls, a decoder factory without decoders, and the host's answer
// payloads the apple-media generator writes (the announcement is in media_host_steps.hpp).
#pragma once

#include "logging/log.hpp"
#include "media_host_steps.hpp"
#include "runtime/watch.hpp"
#include "vnc_engine/media/receiver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vnc_test::media {

using vnc_engine::media::MediaHandles;
using vnc_engine::media::MediaPorts;
using vnc_engine::media::MediaStats;
using vnc_engine::media::StreamGeometry;
using vnc_engine::media::VideoCodec;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

class NoDecoders final : public vnc_engine::media::MediaDecoderFactory {
 public:
  VideoResult video_decoder_with(const StreamGeometry&, VideoCodec) override {
    return std::unexpected(SessionError(SessionErrorKind::Media, "no video decoder in this test"));
  }
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override { return nullptr; }
};

class RecordingLauncher final : public vnc_engine::media::MediaLauncher {
 public:
  struct Started {
    StreamGeometry layout;
    VideoCodec codec;
    bool audio;
    std::uint32_t video_ssrc;
  };

  std::expected<MediaPorts, SessionError> open_ports(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& host,
                                                     runtime::CancellationToken token) override {
    std::lock_guard lock(mutex);
    calls.push_back("open " + std::to_string(host.port()));
    if (open_error) return std::unexpected(*open_error);
    std::expected<MediaPorts, SessionError> ports =
        MediaPorts{.host = host, .audio = nullptr, .video = nullptr, .token = std::move(token)};
    if (real_ports) ports = vnc_engine::media::system_launcher()->open_ports(executor, host, ports->token);
    if (ports) opened = ports->token;
    return ports;
  }
  void prime(const asio::any_io_executor& executor, MediaPorts ports) override {
    std::lock_guard lock(mutex);
    calls.push_back("prime");
    if (real_ports) vnc_engine::media::system_launcher()->prime(executor, std::move(ports));
  }
  std::expected<MediaHandles, SessionError> start_receiver(vnc_engine::media::ReceiverStart start) override {
    std::lock_guard lock(mutex);
    calls.push_back("start");
    started.push_back({start.layout, start.codec, start.audio != nullptr, start.keys.video_ssrc});
    if (start_error) return std::unexpected(*start_error);
    stats.emplace(MediaStats{});
    MediaHandles made{.token = start.ports.token, .stats = stats->subscribe()};
    handles = made;
    return made;
  }

  bool ports_cancelled() {
    std::lock_guard lock(mutex);
    return opened && opened->is_cancelled();
  }

  // Bound and primed for real; only the receiver is a stand-in.
  bool real_ports = false;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<SessionError> open_error;
  std::optional<SessionError> start_error;
  // Only the token: sockets kept here would outlive the runtime they belong to.
  std::optional<runtime::CancellationToken> opened;
  std::vector<Started> started;
  std::optional<runtime::Watch<MediaStats>> stats;
  std::optional<MediaHandles> handles;
};

// An answer payload of the apple-media test data; `kind` replaces its first two bytes.
inline std::vector<std::uint8_t> answer_payload(const std::string& name, std::uint16_t kind = 1) {
  std::ifstream file(std::filesystem::path(APPLE_MEDIA_DATA_DIR) / "answers" / (name + ".bin"), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_GE(bytes.size(), 2u) << name;
  if (bytes.size() >= 2) {
    bytes[0] = static_cast<std::uint8_t>(kind >> 8);
    bytes[1] = static_cast<std::uint8_t>(kind);
  }
  return bytes;
}

// Sets a variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// The media receiver's log lines, each its message followed by " name=value" per field.
class LogCapture final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "vnc_engine::media") return;
    std::lock_guard lock(mutex_);
    std::string line(record.message);
    for (const auto& field : *record.fields) line += " " + std::string(field.name) + "=" + field.value;
    lines_.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline const std::vector<std::uint8_t> kOneAtATime = {0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace vnc_test::media
