// A scripted RDP host on FreeRDP's server library, in the test's own process: TLS with a fresh
// self-signed certificate, one client at a time, and the host's sound channel driven by the test.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace integration_support {

class ScriptedRdpPeer {
 public:
  // Listens on a free loopback port; the key and certificate are written into `folder`.
  static std::unique_ptr<ScriptedRdpPeer> start(const std::filesystem::path& folder);
  ~ScriptedRdpPeer();

  std::string address() const;
  // SHA-256 of the certificate's DER form.
  std::array<std::uint8_t, 32> fingerprint() const;

  // Whether the connected client joined the sound channel (false until a client has connected).
  bool sound_joined() const;
  bool connected() const;
  // Until the client has answered the sound channel's formats.
  bool wait_for_sound(std::chrono::milliseconds limit) const;
  // Plays interleaved 16-bit stereo at `rate` in the client's matching format, at the pace of
  // playback; false when the client offered no such format.
  bool play(std::uint32_t rate, std::span<const std::int16_t> stereo);
  bool set_volume(std::uint16_t left, std::uint16_t right);

  // The clipboard channel. Formats are (id, name); a name is empty for a standard format.
  using Formats = std::vector<std::pair<std::uint32_t, std::string>>;
  struct Answer {
    bool failed = false;
    std::vector<std::uint8_t> bytes;
  };
  bool clipboard_joined() const;
  // Until the client has sent its format list after the ready message.
  bool wait_for_clipboard(std::chrono::milliseconds limit) const;
  bool offer(const Formats& formats);
  // How the host answers each of the client's requests, by format id.
  void answer_requests(std::function<Answer(std::uint32_t)> answer);
  std::vector<std::uint32_t> requests_seen() const;
  // A response nobody asked for.
  bool send_answer(const Answer& answer);
  // The host asks for the client's clipboard; its answers arrive in order.
  bool request(std::uint32_t format);
  std::vector<Answer> client_answers() const;

  // The Graphics Pipeline, opened for clients that connect after this is called.
  void offer_graphics();
  bool wait_for_graphics(std::chrono::milliseconds limit) const;
  struct Rect {
    std::uint16_t x, y, width, height;
  };
  // Every call sends one PDU; false when the channel is not open.
  bool reset_graphics(std::uint32_t width, std::uint32_t height);
  bool create_surface(std::uint16_t id, std::uint16_t width, std::uint16_t height);
  bool map_surface(std::uint16_t id, std::uint32_t x, std::uint32_t y);
  bool solid_fill(std::uint16_t id, std::uint32_t bgra, Rect rect);
  bool surface_to_cache(std::uint16_t id, Rect source, std::uint16_t slot);
  bool cache_to_surface(std::uint16_t slot, std::uint16_t id, std::uint16_t x, std::uint16_t y);
  bool start_frame(std::uint32_t frame);
  bool end_frame(std::uint32_t frame);
  std::uint64_t frames_acknowledged() const;

  // Drawing without the pipeline, once the client is active; each call sends one update from the
  // host's own thread and is false when the update was not sent.
  bool wait_for_active(std::chrono::milliseconds limit) const;
  struct Bitmap {
    std::uint16_t x, y, width, height, bits_per_pixel;
    // Uncompressed rows, bottom row first, each padded to four bytes.
    std::vector<std::uint8_t> bytes;
  };
  bool send_bitmaps(const std::vector<Bitmap>& rectangles);
  // Red, green, blue; any count, as the host chooses.
  bool send_palette(std::span<const std::array<std::uint8_t, 3>> colours);
  struct Pointer {
    std::uint16_t index, width, height, hotspot_x, hotspot_y, xor_bpp;
    std::vector<std::uint8_t> xor_mask, and_mask;
  };
  bool send_pointer(const Pointer& pointer);
  bool send_cached_pointer(std::uint16_t index);
  bool hide_pointer();
  bool send_default_pointer();

  struct State;

 private:
  explicit ScriptedRdpPeer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace integration_support
