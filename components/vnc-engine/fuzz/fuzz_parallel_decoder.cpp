// A server stream decoded twice as the session decodes it, on its own thread alone and with the
// rectangles the decoder hands out decoded elsewhere: on a decode pool of two or four threads, or
// all at the update's end, latest first wherever the ordering rules allow (the schedule that
// shows a missing rule). Both must end in the same picture, items and statistics, and in the
// same first error. The input is the decoder target's (decoder_fuzz_input.hpp); bits 2 and 3 of
// its pixel-format byte pick the schedule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/testing/decoder_fuzz_input.hpp"
#include "rfb_protocol/testing/latest_first_dispatch.hpp"
#include "session_core/buffer.hpp"
#include "vnc_engine/session/decode_pool.hpp"
#include "vnc_engine/session/decode_sink.hpp"

namespace dec = rfb_protocol::decoder;
using vnc_engine::session::SharedFramebuffer;
using vnc_engine::session::decode::DecodePool;
using vnc_engine::session::decode::SessionSink;
using vnc_engine::session::decode::StatisticsSlots;
using vnc_engine::session::decode::UpdateHints;

namespace {

using rfb_protocol::testing::kFuzzHeight;
using rfb_protocol::testing::kFuzzWidth;
using rfb_protocol::testing::LatestFirstDispatch;

// Zeros that complete a rectangle cut off at the input's end: its compressed payload at most.
constexpr std::size_t kMaxPadding = std::size_t{1} << 18;

enum class Schedule { Alone, PoolOfTwo, PoolOfFour, LatestFirst };

struct Outcome {
  std::vector<dec::DecodedItem> items;
  std::optional<rfb_protocol::ProtocolError> error;
  std::uint64_t rectangles = 0;
  std::uint64_t pixels = 0;
  UpdateHints hints;
};

// What a session keeps across runs, made once: a run costs what its input costs. Each run starts
// from a new connection's state and a cleared picture.
struct Side {
  explicit Side(framebuffer::Framebuffer fb) : shared(std::move(fb)) {}

  SharedFramebuffer shared;
  dec::DecodeWorkspace workspace{kFuzzWidth};
  // A pool that drew a run without a failure stands as a new one would, spare buffers aside:
  // kept for the next run, since starting its threads costs more than most runs.
  std::unique_ptr<DecodePool> pool;
  std::size_t pool_threads = 0;

  void start() {
    auto& fb = shared.framebuffer;
    if ((fb.width() != kFuzzWidth || fb.height() != kFuzzHeight) && !fb.resize(kFuzzWidth, kFuzzHeight)) __builtin_trap();
    const auto pixels = fb.storage().as_mut_slice();
    std::memset(pixels.data(), 0, pixels.size());
    workspace.reset();
  }
};

Side& side(int which) {
  static Side* sides[2] = {nullptr, nullptr};
  if (sides[which] == nullptr) {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), kFuzzWidth, kFuzzHeight);
    if (!fb) __builtin_trap();
    sides[which] = new Side(std::move(*fb));
  }
  return *sides[which];
}

dec::DecoderLimits fuzz_limits() {
  auto limits = rfb_protocol::testing::fuzz_limits();
  // Small, so that a rectangle cut off at the input's end is completed with few zeros.
  limits.max_compressed_payload = 1u << 16;
  return limits;
}

// Tells whether the decoder is collecting a rectangle: one whose bytes it has begun to take
// (`buffer`) but not yet handed over (`submit`).
class WatchedDispatch final : public dec::RectangleDispatch {
 public:
  explicit WatchedDispatch(dec::RectangleDispatch& inner) : inner_(inner) {}
  std::vector<std::uint8_t> buffer() override {
    ++begun_;
    return inner_.buffer();
  }
  std::expected<void, rfb_protocol::ProtocolError> submit(dec::EncodedRectangle rectangle) override {
    ++submitted_;
    return inner_.submit(std::move(rectangle));
  }
  std::expected<void, rfb_protocol::ProtocolError> drain() override { return inner_.drain(); }
  bool collecting() const { return begun_ > submitted_; }

 private:
  dec::RectangleDispatch& inner_;
  std::uint64_t begun_ = 0;
  std::uint64_t submitted_ = 0;
};

// The session's receive path without its loop: reads of `chunk` bytes, each decoded in runs of
// steps as the session runs them, a new sink at every update.
class Session {
 public:
  Session(Side& side, Schedule schedule, const rfb_protocol::types::PixelFormat& format, std::size_t capacity)
      : side_(side), receive_(capacity) {
    side.start();
    auto decoder = dec::Decoder::create(format, kFuzzWidth, kFuzzHeight, fuzz_limits());
    if (!decoder) __builtin_trap();
    decoder_.emplace(std::move(*decoder));
    if (schedule == Schedule::PoolOfTwo || schedule == Schedule::PoolOfFour) {
      const std::size_t threads = schedule == Schedule::PoolOfTwo ? 2 : 4;
      if (!side.pool || side.pool_threads != threads) {
        side.pool.reset();
        side.pool = std::make_unique<DecodePool>(threads, side.shared, side.workspace);
        side.pool_threads = threads;
      }
      watched_.emplace(*side.pool);
    } else if (schedule == Schedule::LatestFirst) {
      watched_.emplace(latest_.emplace(side.shared.framebuffer, side.workspace));
    }
    if (watched_) decoder_->set_dispatch(&*watched_);
    sink_ = new_sink();
  }

  bool failed() const { return out_.error.has_value(); }
  bool collecting() const { return watched_ && watched_->collecting(); }

  void feed(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    for (std::size_t offset = 0; offset < bytes.size() && !out_.error;) {
      const std::size_t n = std::min(chunk, bytes.size() - offset);
      if (!receive_.push(bytes.subspan(offset, n))) __builtin_trap();
      offset += n;
      decode_what_arrived();
    }
  }

  // The connection ends, after the rectangles handed out are drawn: one of them may have failed
  // where decoding alone stopped. As a session that failed ends, the pool's threads are joined
  // before the picture is read.
  Outcome finish() {
    if (watched_) {
      auto drained = watched_->drain();
      if (!drained && !out_.error) out_.error = drained.error();
      if (!drained) side_.pool.reset();
    }
    out_.rectangles = snapshot_.rectangles;
    out_.pixels = snapshot_.pixels;
    return std::move(out_);
  }

 private:
  std::unique_ptr<SessionSink> new_sink() {
    auto sink = std::make_unique<SessionSink>(StatisticsSlots::of(snapshot_), side_.shared, out_.hints);
    sink->take_lock_when_drawing(watched_.has_value());
    return sink;
  }

  void decode_what_arrived() {
    for (;;) {
      auto step = vnc_engine::session::decode::decode_run(*decoder_, receive_, *sink_, side_.workspace);
      if (!step) {
        out_.error = step.error();
        return;
      }
      if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) return;
      if (!receive_.consume(static_cast<std::size_t>(step->consumed()))) __builtin_trap();
      if (const auto* item = std::get_if<dec::DecodeStep::Item>(&step->value)) {
        out_.items.push_back(item->item);
        if (std::holds_alternative<dec::DecodedItem::UpdateComplete>(item->item.value)) sink_ = new_sink();
      }
    }
  }

  Side& side_;
  session_core::buffer::FixedBuffer receive_;
  std::optional<dec::Decoder> decoder_;
  std::optional<LatestFirstDispatch> latest_;
  std::optional<WatchedDispatch> watched_;
  session_core::SessionSnapshot snapshot_;
  Outcome out_;
  std::unique_ptr<SessionSink> sink_;
};

// What differs, for whoever reproduces a crash.
[[noreturn]] void differ(const char* what, const Outcome& alone, const Outcome& parallel) {
  auto error = [](const Outcome& o) { return o.error ? rfb_protocol::to_string(*o.error) : std::string("none"); };
  std::fprintf(stderr, "%s differ: alone %zu items, error %s; parallel %zu items, error %s\n", what, alone.items.size(),
               error(alone).c_str(), parallel.items.size(), error(parallel).c_str());
  __builtin_trap();
}

bool same_picture(const framebuffer::Framebuffer& a, const framebuffer::Framebuffer& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.stride() != b.stride()) return false;
  const auto x = a.storage_as_slice(), y = b.storage_as_slice();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t shape = data[0];
  const std::uint8_t format_choice = data[1];
  const std::span stream(data + 2, size - 2);

  const auto format = rfb_protocol::testing::fuzz_pixel_format(format_choice);
  constexpr Schedule kSchedules[] = {Schedule::PoolOfTwo, Schedule::PoolOfFour, Schedule::LatestFirst,
                                     Schedule::LatestFirst};
  const Schedule schedule = kSchedules[(format_choice >> 2) & 3];
  const std::size_t chunk = (shape & 0x80) ? 1 + (shape & 0x7F) : std::max<std::size_t>(stream.size(), 1);

  // A rectangle cut off by the end of the input is drawn in part on the session's thread alone
  // and not at all elsewhere, where it waits for its last byte: both get zeros after the input
  // until the decoder has it whole (zeros then read as empty rectangles and empty updates).
  static const std::vector<std::uint8_t> kZeros(kMaxPadding);
  const std::size_t capacity = stream.size() + kMaxPadding + 1;
  Session with_dispatch(side(1), schedule, format, capacity);
  with_dispatch.feed(stream, chunk);
  std::vector<std::size_t> pads;
  for (std::size_t pad = 16, total = 0; with_dispatch.collecting() && !with_dispatch.failed(); pad *= 2) {
    if (total + pad > kMaxPadding) return 0;  // a rectangle larger than any the limits let through
    with_dispatch.feed(std::span(kZeros).first(pad), chunk);
    pads.push_back(pad);
    total += pad;
  }
  const Outcome got = with_dispatch.finish();
  Session by_itself(side(0), Schedule::Alone, format, capacity);
  by_itself.feed(stream, chunk);
  for (std::size_t pad : pads) by_itself.feed(std::span(kZeros).first(pad), chunk);
  const Outcome expected = by_itself.finish();
  Side& alone = side(0);
  Side& parallel = side(1);
  if (got.error != expected.error) {
    // A rectangle with two faults fails at the one its bytes so far show: a rectangle decoded
    // elsewhere has all of its bytes, as decoding alone has them in one read.
    if (got.error && expected.error && (chunk < stream.size() || !pads.empty())) {
      std::vector<std::uint8_t> whole(stream.begin(), stream.end());
      for (std::size_t pad : pads) whole.resize(whole.size() + pad);
      Session in_one_read(side(0), Schedule::Alone, format, capacity);
      in_one_read.feed(whole, whole.size());
      if (in_one_read.finish().error == got.error) return 0;
    }
    differ("errors", expected, got);
  }
  if (got.items != expected.items) differ("items", expected, got);
  // After a failure the session ends: what the decoder read and other threads drew behind the
  // failed rectangle meanwhile is never shown, counted or answered.
  if (expected.error) return 0;
  if (got.rectangles != expected.rectangles || got.pixels != expected.pixels) differ("statistics", expected, got);
  if (got.hints != expected.hints) differ("update hints", expected, got);
  if (!same_picture(alone.shared.framebuffer, parallel.shared.framebuffer)) differ("pictures", expected, got);
  return 0;
}
