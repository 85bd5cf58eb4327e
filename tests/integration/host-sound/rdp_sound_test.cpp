// The host's sound of an RDP session: a scripted host plays a 1 kHz sine through the sound
// channel, the session plays it on the PCM output, and the null sink's monitor hears it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "logging/log.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_peer.hpp"
#include "runtime/runtime.hpp"
#include "sound_output.hpp"

namespace {

using namespace std::chrono_literals;
using rdp_engine::session::PcmFormat;
using rdp_engine::session::RdpConfig;
using rdp_engine::session::RdpSessionHandle;
using rdp_engine::session::RdpSnapshot;
using session_core::SessionPhase;

class AudioMessages final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.target != "rdp_engine::audio") return;
    std::lock_guard lock(mutex_);
    messages_.emplace_back(record.message);
  }
  long count(std::string_view message) {
    std::lock_guard lock(mutex_);
    return std::count(messages_.begin(), messages_.end(), message);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

class HostSoundOverRdp : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("velmarquin-rdp-sound-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_ / "home");
    // FreeRDP's own client files go to a scratch HOME.
    ::setenv("HOME", (*folder_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*folder_ / "home/.config").c_str(), 1);
    ::setenv("WLOG_LEVEL", "FATAL", 1);
    peer_ = integration_support::ScriptedRdpPeer::start(*folder_ / "peer").release();
    capture_ = host_sound::monitor();
    messages_ = std::make_shared<AudioMessages>();
    logging::add_sink(messages_);
  }
  static void TearDownTestSuite() {
    logging::remove_sink(messages_);
    delete peer_;
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(peer_) << "the scripted host did not start";
    ASSERT_TRUE(capture_) << "the monitor recording did not start";
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-test", .blocking_threads = 2});
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    messages_->clear();
  }

  RdpSessionHandle connect(bool sound) {
    RdpConfig config = RdpConfig::create(peer_->address());
    config.trusted_certificate = peer_->fingerprint();
    if (sound) config = RdpConfig(std::move(config).with_sound_output(velmarquin::app::sound_output_factory()));
    auto handle = rdp_engine::session::start_rdp_session(std::move(config), *runtime_);
    EXPECT_TRUE(handle);
    const RdpSnapshot state = wait_for(*handle, [](const RdpSnapshot& s) { return s.phase == SessionPhase::Connected; });
    EXPECT_EQ(state.phase, SessionPhase::Connected);
    return std::move(*handle);
  }

  static RdpSnapshot wait_for(const RdpSessionHandle& handle, const std::function<bool(const RdpSnapshot&)>& done) {
    RdpSnapshot state;
    integration_support::wait_until(
        [&] {
          state = handle.state.borrow();
          return done(state) || state.phase == SessionPhase::Failed || state.phase == SessionPhase::Closed;
        },
        30s);
    return state;
  }

  static void close(const RdpSessionHandle& handle) {
    handle.cancel.cancel();
    EXPECT_EQ(wait_for(handle, [](const RdpSnapshot&) { return false; }).phase, SessionPhase::Closed);
  }

  // Plays 0.6 s of the sine and measures what the sink played meanwhile.
  static host_sound::Tone play_and_hear(std::uint32_t rate) {
    const auto mark = capture_->mark();
    EXPECT_TRUE(peer_->play(rate, host_sound::sine(rate, 1000, 0.6, 8000)));
    std::this_thread::sleep_for(300ms);
    return host_sound::measure(capture_->since(mark));
  }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline integration_support::ScriptedRdpPeer* peer_ = nullptr;
  static inline host_sound::Capture* capture_ = nullptr;
  static inline std::shared_ptr<AudioMessages> messages_;
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(HostSoundOverRdp, BothRatesPlayAtTheirLevelAndTheHostsVolumeHalvesTheLeft) {
  auto handle = connect(true);
  ASSERT_TRUE(peer_->wait_for_sound(10s));
  EXPECT_TRUE(peer_->sound_joined());

  const host_sound::Tone first = play_and_hear(48000);
  EXPECT_GT(first.seconds, 0.3);
  EXPECT_NEAR(first.frequency, 1000, 10);
  EXPECT_NEAR(first.rms_left, 8000 / std::sqrt(2.0), 300);
  EXPECT_NEAR(first.rms_right, 8000 / std::sqrt(2.0), 300);
  EXPECT_EQ(wait_for(handle, [](const RdpSnapshot& s) { return s.sound_format == PcmFormat{48000, 2}; }).sound_format,
            (PcmFormat{48000, 2}));

  ASSERT_TRUE(peer_->set_volume(32767, 65535));
  const host_sound::Tone second = play_and_hear(44100);
  EXPECT_GT(second.seconds, 0.3);
  EXPECT_NEAR(second.frequency, 1000, 10);
  EXPECT_NEAR(second.rms_right, 8000 / std::sqrt(2.0), 300);
  EXPECT_NEAR(second.rms_left / second.rms_right, 0.5, 0.03);
  EXPECT_EQ(wait_for(handle, [](const RdpSnapshot& s) { return s.sound_format == PcmFormat{44100, 2}; }).sound_format,
            (PcmFormat{44100, 2}));

  EXPECT_EQ(messages_->count("host sound"), 2);
  close(handle);
}

TEST_F(HostSoundOverRdp, WithoutASoundServerEachWaveWarnsAndTheSessionGoesOn) {
  const std::string server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmarquin-sound", 1);
  auto handle = connect(true);
  ASSERT_TRUE(peer_->wait_for_sound(10s));
  EXPECT_TRUE(peer_->play(48000, host_sound::sine(48000, 1000, 0.2, 8000)));
  EXPECT_TRUE(integration_support::wait_until(
      [&] { return messages_->count("the host's sound has no output here") >= 5; }, 5s));
  EXPECT_EQ(messages_->count("host sound"), 0);
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  const RdpSnapshot state = handle.state.borrow();
  EXPECT_EQ(state.phase, SessionPhase::Connected);
  EXPECT_FALSE(state.sound_format);
  close(handle);
}

TEST_F(HostSoundOverRdp, WithoutASoundFactoryTheHostSeesNoSoundChannel) {
  auto handle = connect(false);
  ASSERT_TRUE(integration_support::wait_until([] { return peer_->connected(); }, 10s));
  EXPECT_FALSE(peer_->sound_joined());
  close(handle);
}

}  // namespace
