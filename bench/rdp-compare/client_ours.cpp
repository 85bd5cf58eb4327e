// Our side of the RDP comparison: the RDP engine as the program runs it, the Graphics Pipeline
// composing every frame in the SoftwareCompositor (or, with --bitmaps, no pipeline: the bitmap
// updates go to the session's framebuffer and the damage is taken from its mailbox). Options and
// report in client_run.hpp.
#include "client_run.hpp"
#include "framebuffer/mailbox.hpp"
#include "logging/log.hpp"
#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmarquin::gfx::Rect16;
using velmarquin::gfx::RectCopy;
constexpr const char* kTool = "rdp_compare_ours";

// The SoftwareCompositor, with every write's place on the screen noted for the coverage check
// (the shadow maps its one surface at the origin).
class NotingCompositor final : public velmarquin::gfx::Compositor {
 public:
  explicit NotingCompositor(rdp_compare::Coverage& coverage) : coverage_(coverage) {}

  velmarquin::gfx::CompositorResult reset_graphics(std::uint32_t width, std::uint32_t height) override {
    return inner_.reset_graphics(width, height);
  }
  velmarquin::gfx::CompositorResult create_surface(std::uint16_t id, std::uint16_t width, std::uint16_t height) override {
    return inner_.create_surface(id, width, height);
  }
  void delete_surface(std::uint16_t id) override { inner_.delete_surface(id); }
  void map_surface_to_output(std::uint16_t id, std::uint32_t x, std::uint32_t y) override {
    inner_.map_surface_to_output(id, x, y);
  }
  void write_surface(std::uint16_t id, Rect16 rect, std::span<const std::uint8_t> pixels, std::size_t stride) override {
    note(rect);
    inner_.write_surface(id, rect, pixels, stride);
  }
  void solid_fill(std::uint16_t id, std::uint32_t colour, std::span<const Rect16> rects) override {
    for (const auto& r : rects) note(r);
    inner_.solid_fill(id, colour, rects);
  }
  void surface_to_surface(std::uint16_t source, std::uint16_t destination, std::span<const RectCopy> copies) override {
    // A copy is noted where it lands, not where it came from, since only the destination changes.
    for (const auto& c : copies) note_copy(c);
    inner_.surface_to_surface(source, destination, copies);
  }
  // Filling a cache slot changes nothing on the screen, so nothing is noted until cache_to_surface
  // draws from it.
  void surface_to_cache(std::uint16_t id, Rect16 rect, std::uint16_t slot) override {
    inner_.surface_to_cache(id, rect, slot);
  }
  void cache_to_surface(std::uint16_t slot, std::uint16_t id, std::span<const RectCopy> copies) override {
    for (const auto& c : copies) note_copy(c);
    inner_.cache_to_surface(slot, id, copies);
  }
  void evict_cache_entry(std::uint16_t slot) override { inner_.evict_cache_entry(slot); }
  velmarquin::gfx::FrameResult end_frame(std::uint32_t frame_id) override {
    // The frame's writes were noted before this call, so the first frame ends with nothing counted
    // and every later write counts.
    coverage_.frame_ended();
    return inner_.end_frame(frame_id);
  }
  bool supports_avc() const override { return inner_.supports_avc(); }
  std::expected<void, std::string> decode_avc(std::uint16_t id, const velmarquin::gfx::AvcFrame& frame) override {
    return inner_.decode_avc(id, frame);
  }

  std::uint64_t frames() const { return inner_.frames(); }

 private:
  void note(const Rect16& r) { coverage_.add(r.left, r.top, std::int64_t{r.right} - r.left, std::int64_t{r.bottom} - r.top); }
  // The source rectangle gives only the size: one from 64 to 128 across and 0 to 64 down, copied
  // to 10,20, marks 64 x 64 pixels at 10,20.
  void note_copy(const RectCopy& c) {
    coverage_.add(c.x, c.y, std::int64_t{c.source.right} - c.source.left, std::int64_t{c.source.bottom} - c.source.top);
  }

  // Not owned, so it has to outlive the compositor; main declares it before the config and the
  // shared handle that hold the compositor.
  rdp_compare::Coverage& coverage_;
  rdp_engine::testing::SoftwareCompositor inner_;
};

// With no default case the compiler can warn when CodecIndex gains a value; a number outside the
// enumeration becomes "other".
const char* codec_name(std::size_t index) {
  using rdp_engine::egfx::CodecIndex;
  switch (static_cast<CodecIndex>(index)) {
    case CodecIndex::Bitmaps: return "bitmap";
    case CodecIndex::Uncompressed: return "uncompressed";
    case CodecIndex::ClearCodec: return "clearcodec";
    case CodecIndex::Planar: return "planar";
    case CodecIndex::RemoteFx: return "remotefx";
    case CodecIndex::Progressive: return "progressive";
    case CodecIndex::Avc420: return "avc420";
    case CodecIndex::Avc444: return "avc444";
  }
  return "other";
}

}  // namespace

int main(int argc, char** argv) {
  const rdp_compare::Options o = rdp_compare::parse(argc, argv, kTool);
  // A level already set by the user is kept. This has to precede init_from_environment, and
  // logging is otherwise off so that it does not add to the measured CPU time.
  if (std::getenv("VELMARQUIN_LOG") == nullptr) ::setenv("VELMARQUIN_LOG", "off", 1);
  logging::init_from_environment();
  auto rt = runtime::Runtime::start(runtime::RuntimeOptions{});
  if (!rt) rdp_compare::fail(kTool, "the runtime did not start");

  rdp_compare::Coverage coverage;
  auto config = rdp_engine::session::RdpConfig::create(fmt::format("127.0.0.1:{}", o.port));
  config.width = rdp_compare::kWidth;
  config.height = rdp_compare::kHeight;
  config.trusted_certificate = o.fingerprint;
  config.clipboard = false;
  // Stays null with --bitmaps, which is how the end of main tells the two modes apart. Ownership
  // goes to the shared handle, and this pointer is kept only to reach frames().
  NotingCompositor* compositor = nullptr;
  if (!o.bitmaps) {
    auto owned = std::make_unique<NotingCompositor>(coverage);
    compositor = owned.get();
    config.compositor = velmarquin::gfx::share_compositor(std::move(owned));
  }
  // Copied out before config is moved into the session, because the lock is needed again when the
  // results are read.
  const auto shared = config.compositor;
  // The runtime is already up at this point, so its memory and CPU time count as starting cost,
  // not as the session's.
  const auto before = rdp_compare::Before::now();
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **rt);
  if (!handle) rdp_compare::fail(kTool, "the session did not start");

  const auto limit = std::chrono::steady_clock::now() + 30s;
  // The session connects in the background, so its phase is polled; the measured time begins only
  // after this loop.
  while (handle->state.borrow().phase != session_core::SessionPhase::Connected) {
    if (std::chrono::steady_clock::now() > limit) rdp_compare::fail(kTool, "not connected within 30 s");
    std::this_thread::sleep_for(5ms);
  }
  std::set<std::string> codecs;
  std::uint64_t bitmap_frames = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
  while (std::chrono::steady_clock::now() < until) {
    // The mailbox is emptied at most once per pass, so bitmap_frames counts takes, not the
    // server's updates: at 10 ms a pass, 8 seconds give at most 800.
    std::this_thread::sleep_for(10ms);
    const auto state = handle->state.borrow();
    if (state.phase != session_core::SessionPhase::Connected) rdp_compare::fail(kTool, "the session ended early");
    for (const auto& activity : state.graphics_activity) codecs.insert(codec_name(activity.kind));
    // With the pipeline, NotingCompositor records the coverage itself and the mailbox is left
    // alone.
    if (!o.bitmaps) continue;
    auto update = handle->mailbox->take();
    // Skipped before frame_ended, so that a take without damage cannot pass for the first frame.
    if (!update || update->generation == 0 || update->damage.is_empty()) continue;
    // After an overflow the whole screen is marked, all 120 x 68 cells, since the rectangles may
    // no longer tell the full damage. Adding them as well changes nothing, because cells are only
    // ever set.
    if (update->damage.overflowed()) coverage.add(0, 0, rdp_compare::kWidth, rdp_compare::kHeight);
    for (const auto& r : update->damage.rects()) coverage.add(r.x, r.y, r.width, r.height);
    coverage.frame_ended();
    ++bitmap_frames;
  }
  std::uint64_t frames = bitmap_frames;
  unsigned moving = 0;
  if (compositor) {
    // The session is still running and may be composing, so the frame count and the coverage are
    // read under the compositor's lock. The guard ends with this block, before the cancel, so that
    // closing never waits on it.
    auto guard = shared->lock();
    if (!guard) rdp_compare::fail(kTool, "the compositor's lock is broken");
    frames = compositor->frames();
    moving = coverage.percent(o.moving);
  } else {
    // No lock is needed here: without a compositor only this thread touches the coverage.
    moving = coverage.percent(o.moving);
  }
  handle->cancel.cancel();
  const auto closing = std::chrono::steady_clock::now() + 10s;
  // Waits up to 10 seconds for the session to close, then reports either way.
  while (handle->state.borrow().phase != session_core::SessionPhase::Closed && std::chrono::steady_clock::now() < closing)
    std::this_thread::sleep_for(5ms);
  // The peak tile count times the size of one tile gives bytes, which report turns into KiB. Being
  // a peak, it still holds after the session has let its tiles go.
  rdp_compare::report(before, frames, moving, codecs, rdp_engine::progressive::peak_stored_tiles() * sizeof(rdp_engine::progressive::ProgressiveTile));
  (*rt)->shutdown(2s);
  return 0;
}
