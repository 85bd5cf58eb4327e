#include "vnc_engine/session/media_control.hpp"

#include "media_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace vnc_engine::session {
namespace media_environment_test {

using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;

using vnc_test::media::ScopedEnv;

TEST(MediaEnvironment, UnsignedNumbers) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"42", 42},
      {"  +42\t", 42},
      {"\xC2\xA0" "7\xE3\x80\x80", 7},  // no-break space and ideographic space
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"++1", std::nullopt},
      {"\xFF" "1", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("RFB_MEDIA_VIDEO_F4", c.value);
    EXPECT_EQ(media_control::env_u64("RFB_MEDIA_VIDEO_F4"), c.expected) << (c.value ? c.value : "(absent)");
  }
}

TEST(MediaEnvironment, H264IsForcedByThePresenceOfTheVariable) {
  SessionConfig hevc, h264;
  h264.codec = CodecPreference::H264Only;
  {
    ScopedEnv env("RFB_MEDIA_H264", nullptr);
    EXPECT_EQ(media_control::h264_forced(hevc), CodecPreference::Hevc);
    EXPECT_EQ(media_control::h264_forced(h264), CodecPreference::H264Only);
  }
  for (const char* value : {"", "0", "\xFF"}) {
    ScopedEnv env("RFB_MEDIA_H264", value);
    EXPECT_EQ(media_control::h264_forced(hevc), CodecPreference::H264Only);
  }
}

TEST(MediaRefusal, OneAtATimeOrTheStatus) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes message;
    FailureReason reason;
    const char* text;
    bool show_message;
  };
  const Bytes busy{0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  Bytes changed = busy;
  changed[15] = 2;
  Bytes long_refusal(30, 0xAB);
  long_refusal[0] = 0;
  long_refusal[1] = 3;
  const Case cases[] = {
      {busy, FailureReason::MediaBusy, "the host already has a High Performance session and allows one at a time", false},
      {changed, FailureReason::MediaRefused, "the host refused High Performance (status 0001000000000000000100000002)", true},
      {Bytes{0, 3}, FailureReason::MediaRefused, "the host refused High Performance (status )", true},
      {Bytes{0, 3, 0x0F}, FailureReason::MediaRefused, "the host refused High Performance (status 0f)", true},
      {long_refusal, FailureReason::MediaRefused,
       "the host refused High Performance (status abababababababababababababababab)", true},
  };
  for (const auto& c : cases) {
    const auto error = media_control::refusal_error(c.message);
    EXPECT_EQ(error.kind, SessionErrorKind::Media);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.message, c.text);
    EXPECT_EQ(error.show_message, c.show_message);
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(file), {}};
}

TEST(MediaInitDump, NumbersRunOnAcrossSessionsAndFailedWrites) {
  const auto dir = std::filesystem::temp_directory_path() / ("media-init-dump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto base = (dir / "V").string();
  const auto missing = (dir / "no-such-folder" / "W").string();
  const std::uint8_t first[] = {0, 1, 2}, second[] = {0, 2}, third[] = {0, 3, 9};
  {
    ScopedEnv env("RFB_MEDIA_INIT_DUMP", base.c_str());
    media_control::dump_media_init(first);   // one session's message
    media_control::dump_media_init(second);  // another session's, same process
  }
  {
    ScopedEnv env("RFB_MEDIA_INIT_DUMP", missing.c_str());
    media_control::dump_media_init(first);  // fails, and uses up its number
  }
  {
    ScopedEnv env("RFB_MEDIA_INIT_DUMP", nullptr);
    media_control::dump_media_init(first);  // no dump, no number
  }
  {
    ScopedEnv env("RFB_MEDIA_INIT_DUMP", base.c_str());
    media_control::dump_media_init(third);
  }
  // The counter is the process's: find where this test's numbers began.
  std::uint32_t start = 0;
  while (start < 1000 && !std::filesystem::exists(base + "." + std::to_string(start))) ++start;
  EXPECT_EQ(read_text(base + "." + std::to_string(start)), std::string("\0\1\2", 3));
  EXPECT_EQ(read_text(base + "." + std::to_string(start + 1)), std::string("\0\2", 2));
  EXPECT_FALSE(std::filesystem::exists(base + "." + std::to_string(start + 2)));
  EXPECT_EQ(read_text(base + "." + std::to_string(start + 3)), std::string("\0\3\t", 3));
  std::filesystem::remove_all(dir);
}

}  // namespace media_environment_test
}  // namespace vnc_engine::session
