// What the application hands a VNC session when it starts it: where to connect, which
// sign-in methods it may use, its secrets, and the limits on what the host may declare.
#pragma once

#include "apple_media/limits.hpp"
#include "media_native/decoder.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "secure/secret.hpp"
#include "session_core/error.hpp"
#include "session_core/transport.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framebuffer {
class PixelStorageProvider;
}

namespace vnc_engine {

enum class Quality : std::uint8_t { BlackAndWhite = 0, Grayscale = 1, Adaptive = 2, Highest = 3 };

std::string_view name(Quality quality);

// How to join the console of an Apple host; the number is the command byte on the wire.
enum class AppleSessionMode : std::uint8_t {
  ShareConsoleAsking = 0,
  ShareConsoleWithoutAsking = 1,
  VirtualDisplay = 2,
};

std::string_view name(AppleSessionMode mode);

namespace media {
class MediaLauncher;

// The stream layout; its middle fields are the canvas size.
using StreamGeometry = media_native::TileLayout;
using VideoCodec = media_native::VideoCodec;

// How High Performance obtains its decoders; shared by the session and its receiver.
class MediaDecoderFactory {
 public:
  virtual ~MediaDecoderFactory() = default;

  using VideoResult = std::expected<std::unique_ptr<media_native::VideoDecoder>, session_core::error::SessionError>;

  virtual VideoResult video_decoder(const StreamGeometry& layout) { return video_decoder_with(layout, VideoCodec::Hevc); }
  virtual VideoResult video_decoder_with(const StreamGeometry& layout, VideoCodec codec) = 0;
  // None when the system has no audio decoder; the stream then plays without sound.
  virtual std::unique_ptr<media_native::AudioDecoder> audio_decoder() = 0;
};
}  // namespace media

namespace session {

// Which video codec High Performance offers: HEVC with H.264 beside it, or H.264 alone.
enum class CodecPreference : std::uint8_t { Hevc, H264Only };

struct DisplayRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t scale = 100;  // percent

  friend bool operator==(const DisplayRequest&, const DisplayRequest&) = default;
};

// The decoder's limits plus those that guard the handshake's own variable-length fields.
struct SessionLimits : rfb_protocol::decoder::DecoderLimits {
  std::uint32_t max_server_reason_bytes = 65536;
  std::uint32_t max_server_name_bytes = 65536;
  std::uint32_t max_srp_message_bytes = 65536;
};

struct SessionConfig {
  std::string endpoint;
  std::vector<session_core::transport::SocketAddress> hints;
  std::optional<secure::SecretString> vnc_password;
  std::optional<std::string> apple_user;
  std::optional<secure::SecretString> apple_password;
  std::optional<DisplayRequest> display_request;
  SessionLimits limits;
  std::shared_ptr<media::MediaDecoderFactory> media_decoders;
  // How the media ports are bound and primed and the receiver started; none: the system's.
  std::shared_ptr<media::MediaLauncher> media_launcher;
  std::shared_ptr<framebuffer::PixelStorageProvider> pixel_storage;
  bool clipboard = true;
  bool shared = true;
  bool allow_no_security = false;
  bool view_only = false;
  bool allow_sign_in_prompt = false;
  bool prefer_apple_dh = false;
  bool reconnect = false;
  bool high_performance = false;
  bool drag_and_drop = false;
  bool file_transfer = false;
  bool audio = false;
  CodecPreference codec = CodecPreference::Hevc;
  apple_media::MediaLimits media_limits;
  Quality quality = Quality::Adaptive;
  // The profile's preferred encodings, used with hosts that send no Apple prefix.
  std::vector<std::int32_t> preferred_encodings;
  // How long one read or write of the handshake may wait for the host before the attempt ends;
  // the answer of the person at the host to an ask-permission sign-in may take longer.
  std::chrono::milliseconds handshake_silence{std::chrono::seconds(30)};
  // How long the whole handshake, up to ServerInit, may wait for the host in all.
  std::chrono::milliseconds handshake_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds permission_wait{std::chrono::minutes(2)};
  // Rectangles that share nothing but their zlib stream (CopyRect, zlib, Tight, ZRLE) are
  // decoded on a few threads of the session's own while its decoder reads on; off, the decoder
  // decodes every rectangle itself. 0 threads: default_decode_threads(), which is none on one
  // or two processors. Off unless asked for: measured on every recorded stream, the threads cost
  // 1.2 to 1.7 times the processor time of decoding alone and reached the last frame later.
  bool parallel_decoding = false;
  std::uint32_t decode_threads = 0;
  // Copied into the input serializer when a connection's outbox is built.
  std::uint16_t input_option_value = 0;
  std::uint8_t input_option_byte = 0;

  // Stores the factory (replacing an earlier one) and asks for High Performance.
  SessionConfig with_media_decoders(std::shared_ptr<media::MediaDecoderFactory> factory) &&;
};

}  // namespace session
}  // namespace vnc_engine
