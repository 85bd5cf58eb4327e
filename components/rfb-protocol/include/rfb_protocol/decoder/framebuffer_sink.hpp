// A decode sink over a framebuffer and a damage list, with the latest cursor, user info,
// layout and pointer position kept for the owner to pick up.
#pragma once

#include <optional>

#include "framebuffer/damage.hpp"
#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/sink.hpp"

namespace rfb_protocol::decoder {

ProtocolError from_framebuffer_error(framebuffer::FramebufferError error);

class FramebufferSink final : public DecodeSink {
 public:
  explicit FramebufferSink(framebuffer::Framebuffer& framebuffer) : framebuffer_(&framebuffer) {}

  SinkResult write_pixels(const framebuffer::Rect& rect, std::span<const std::uint8_t> pixels,
                          std::size_t stride) override;
  SinkResult fill(const framebuffer::Rect& rect, std::uint32_t pixel) override;
  SinkResult copy(const framebuffer::Rect& destination, std::uint32_t source_x,
                  std::uint32_t source_y) override;
  SinkResult resize(std::uint16_t width, std::uint16_t height) override;
  void set_cursor(std::optional<CursorImage> cursor) override;
  void set_user_info(UserInfo info) override;
  void apply_display_layout(DisplayLayout layout) override;
  void set_pointer_position(std::uint16_t x, std::uint16_t y) override;
  void count_rectangle(std::int32_t encoding, std::uint16_t width, std::uint16_t height) override;
  std::optional<framebuffer::RectView> pixels_in_place(const framebuffer::Rect& rect) override;
  SinkResult commit_pixels(const framebuffer::Rect& rect) override { return add_damage(rect); }

  framebuffer::Framebuffer& framebuffer() { return *framebuffer_; }
  // Pieces of one rectangle are joined before they reach the list (with the same result as
  // adding each); this hands over what is pending, so the reference is good until the next
  // pixel operation.
  framebuffer::DamageList& damage() {
    coalescer_.flush(damage_);
    return damage_;
  }
  bool modified() const { return modified_; }
  void clear_modified() { modified_ = false; }

  // The cursor waiting for the session: outer empty when none arrived since the last take.
  std::optional<std::optional<CursorImage>> cursor;
  std::optional<UserInfo> user_info;
  std::optional<DisplayLayout> layout;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pointer;
  DecodeStatistics statistics;

 private:
  // Inline: it runs once per fill, and most fills only land inside the pending damage.
  SinkResult add_damage(const framebuffer::Rect& rect) {
    modified_ = true;
    if (auto r = coalescer_.add(damage_, rect); !r) return std::unexpected(from_framebuffer_error(r.error()));
    return {};
  }

  framebuffer::Framebuffer* framebuffer_;
  framebuffer::DamageList damage_;
  framebuffer::DamageCoalescer coalescer_;
  bool modified_ = false;
};

}  // namespace rfb_protocol::decoder
