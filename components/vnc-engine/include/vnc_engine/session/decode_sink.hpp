// The session's decode sink: what the rectangle decoders write through during one pass of the
// server-message handler. Pixels go to the shared framebuffer and are recorded as damage and as
// a hint for the next update request; a resize, the cursor, the console user, the display
// layout and the pointer position are parked for the handler to publish when the pass ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "framebuffer/damage.hpp"
#include "framebuffer/mailbox.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/sink.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/snapshot.hpp"
#include "vnc_engine/session/spawn.hpp"

namespace vnc_engine::session::decode {

inline constexpr std::string_view kLogTarget = "vnc_engine::session::decode";

// State of the incremental update-request policy; owned by the connected loop for the whole
// connection.
struct UpdateHints {
  // The next FramebufferUpdateRequest is incremental.
  std::uint8_t incremental = 0;
  // A pixel, fill or copy reached the framebuffer since the last request.
  std::uint8_t pixels_written = 0;
  // No update requests are sent (High Performance asked for).
  std::uint8_t requests_suspended = 0;
  // Apple continuous updates: 0 off, 1 armed, 2 on.
  std::uint8_t continuous = 0;

  friend bool operator==(const UpdateHints&, const UpdateHints&) = default;
};

// The snapshot's statistics the sink counts into; they outlive the pass.
struct StatisticsSlots {
  std::vector<session_core::EncodingCount>& encoding_stats;
  std::uint64_t& rectangles;
  std::uint64_t& pixels;

  static StatisticsSlots of(session_core::SessionSnapshot& snapshot) {
    return {snapshot.encoding_stats, snapshot.rectangles, snapshot.pixels};
  }
};

// What the update being received has drawn so far. A pass that runs out of bytes inside an
// update hands it to the next pass, so that the whole update reaches the mailbox as one post
// and the application wakes once per update, not once per read.
struct OpenUpdate {
  framebuffer::DamageList damage;
  framebuffer::DamageCoalescer coalescer;
  std::optional<framebuffer::Size> resize;
};

// Built by the handler at the start of every pass and dropped at its end. Its operations touch
// the framebuffer and must run with the framebuffer's write lock held: `decode_step` and
// `decode_run` take it.
class SessionSink final : public rfb_protocol::decoder::DecodeSink {
 public:
  static constexpr std::size_t kMaxEncodingStats = 24;

  SessionSink(StatisticsSlots statistics, SharedFramebuffer& framebuffer, UpdateHints& hints, OpenUpdate open = {})
      : pending_resize(open.resize),
        statistics_(statistics),
        framebuffer_(&framebuffer),
        hints_(&hints),
        damage_(open.damage),
        coalescer_(open.coalescer) {}

  rfb_protocol::decoder::SinkResult write_pixels(const framebuffer::Rect& rect, std::span<const std::uint8_t> pixels,
                                                 std::size_t stride) override;
  rfb_protocol::decoder::SinkResult fill(const framebuffer::Rect& rect, std::uint32_t pixel) override;
  rfb_protocol::decoder::SinkResult copy(const framebuffer::Rect& destination, std::uint32_t source_x,
                                         std::uint32_t source_y) override;
  rfb_protocol::decoder::SinkResult resize(std::uint16_t width, std::uint16_t height) override;
  void set_cursor(std::optional<rfb_protocol::decoder::CursorImage> cursor) override;
  void set_user_info(rfb_protocol::decoder::UserInfo info) override;
  void apply_display_layout(rfb_protocol::decoder::DisplayLayout layout) override;
  void set_pointer_position(std::uint16_t x, std::uint16_t y) override;
  void count_rectangle(std::int32_t encoding, std::uint16_t width, std::uint16_t height) override;
  std::optional<framebuffer::RectView> pixels_in_place(const framebuffer::Rect& rect) override;
  rfb_protocol::decoder::SinkResult commit_pixels(const framebuffer::Rect& rect) override;

  SharedFramebuffer& shared_framebuffer() const { return *framebuffer_; }

  // With rectangles decoded on other threads as well (a decode pool), the write lock is taken
  // only when a step draws, from its first pixel operation to the end of its run, and given up
  // whenever the decoder waits for those threads; without, `decode_run` holds it for every step.
  void take_lock_when_drawing(bool on) { lock_when_drawing_ = on; }
  bool takes_lock_when_drawing() const { return lock_when_drawing_; }
  // The run's lock, for the sink to take when it draws (only while taking it when drawing).
  void lend_lock(std::unique_lock<std::shared_mutex>* lock) { lent_lock_ = lock; }
  void yield_picture() override {
    if (lent_lock_ != nullptr && lent_lock_->owns_lock()) lent_lock_->unlock();
  }

  // The pass's damage, merged. The pieces of one rectangle are joined before they reach the list
  // (with the same result as adding each), so reading hands over what is pending; the reference
  // is good until the next pixel operation.
  const framebuffer::DamageList& damage() const {
    coalescer_.flush(damage_);
    return damage_;
  }

  // The damage and resize so far, for the next pass of the same update.
  OpenUpdate leave_open() const { return {damage_, coalescer_, pending_resize}; }

  // The resize of the update, when the sink was handed one or the pass made one.
  std::optional<framebuffer::Size> pending_resize;

  // What the pass collected. Everything below starts empty with each sink.

  // A pair was added to `encoding_stats`: the handler republishes the snapshot.
  bool statistics_changed = false;
  // Set by every cursor rectangle; `cursor` is null when the host cleared its cursor image.
  bool cursor_changed = false;
  std::shared_ptr<const rfb_protocol::decoder::CursorImage> cursor;
  std::optional<rfb_protocol::decoder::DisplayLayout> display_layout;
  std::optional<framebuffer::Point> pointer_position;
  std::shared_ptr<const rfb_protocol::decoder::UserInfo> user_info;

 private:
  friend rfb_protocol::decoder::SinkResult blit_rect(SessionSink&, const framebuffer::Rect&,
                                                     std::span<const std::uint8_t>, std::size_t);
  friend rfb_protocol::decoder::SinkResult fill_rect(SessionSink&, const framebuffer::Rect&, std::uint32_t);
  friend rfb_protocol::decoder::SinkResult resize_framebuffer(SessionSink&, std::uint16_t, std::uint16_t);

  void hold_picture() {
    if (lent_lock_ != nullptr && !lent_lock_->owns_lock()) lent_lock_->lock();
  }

  // Inline: it runs once per fill, and most fills only land inside the pending damage.
  rfb_protocol::decoder::SinkResult add_damage(const framebuffer::Rect& rect) {
    if (auto added = coalescer_.add(damage_, rect); !added) [[unlikely]]
      return damage_failed(added.error());
    return {};
  }
  static rfb_protocol::decoder::SinkResult damage_failed(framebuffer::FramebufferError error);

  StatisticsSlots statistics_;
  SharedFramebuffer* framebuffer_;
  UpdateHints* hints_;
  bool lock_when_drawing_ = false;
  std::unique_lock<std::shared_mutex>* lent_lock_ = nullptr;
  // Mutable so that a reader of the damage can hand over the pending piece.
  mutable framebuffer::DamageList damage_;
  mutable framebuffer::DamageCoalescer coalescer_;
};

// The pixel operations behind `write_pixels`, `fill` and `resize`. A framebuffer failure, or a
// failure to record the damage after a successful write, becomes the decoder's error; the write
// hint is set as soon as the pixels are in.
rfb_protocol::decoder::SinkResult blit_rect(SessionSink& sink, const framebuffer::Rect& rect,
                                            std::span<const std::uint8_t> pixels, std::size_t stride);
rfb_protocol::decoder::SinkResult fill_rect(SessionSink& sink, const framebuffer::Rect& rect, std::uint32_t pixel);
// The new size drops this pass's damage, returns the requests to non-incremental and re-arms
// continuous updates that were on.
rfb_protocol::decoder::SinkResult resize_framebuffer(SessionSink& sink, std::uint16_t width, std::uint16_t height);

// One decoder step over `input` with no budget, holding the framebuffer's write lock only for
// that step, so that the application's reader waits at most one step.
std::expected<rfb_protocol::decoder::DecodeStep, rfb_protocol::ProtocolError> decode_step(
    rfb_protocol::decoder::Decoder& decoder, std::span<const std::uint8_t> input, SessionSink& sink,
    rfb_protocol::decoder::DecodeWorkspace& workspace);

// Consecutive decoder steps under one hold of the write lock, while each only draws (progress)
// and until they produced `kLockedRunBytes` of pixels: the steps of a narrow Raw rectangle are a
// row each, and taking the lock for every row made the lock, which waits for the row's stores,
// the largest cost of the receive path. The cap is the output of one 64 x 64 ZRLE tile, which a
// single step may already write, so the reader waits no longer than for such a step. Each step
// that continues the run is consumed from `receive`; the step that ends it is returned as
// `decode_step` returns it, unconsumed.
inline constexpr std::uint64_t kLockedRunBytes = 64 * 64 * 4;
std::expected<rfb_protocol::decoder::DecodeStep, rfb_protocol::ProtocolError> decode_run(
    rfb_protocol::decoder::Decoder& decoder, session_core::buffer::FixedBuffer& receive, SessionSink& sink,
    rfb_protocol::decoder::DecodeWorkspace& workspace);

// End of an update: posts its resize, or else its merged damage when there is any, with the
// framebuffer's generation read under the read lock. Mailbox failures become Renderer errors.
std::expected<void, session_core::error::SessionError> post_frame(const SessionSink& sink,
                                                                  framebuffer::UpdateMailbox& mailbox);

// Posts the host's pointer position when one arrived in this pass.
std::expected<void, session_core::error::SessionError> post_pointer_position(const SessionSink& sink,
                                                                             framebuffer::UpdateMailbox& mailbox);

}  // namespace vnc_engine::session::decode
