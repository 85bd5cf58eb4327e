// What a tab keeps of its engine: the session handle, the picture fed from the framebuffer, and
// the latest published state as it travels to the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "framebuffer/mailbox.hpp"
#include "vnc_engine/session/spawn.hpp"

namespace velmarquin::picture {

enum class PictureUpdate : std::uint8_t { Nothing, Pointer, Damage, Replaced };

std::string_view name(PictureUpdate update);

// The framebuffer path of a tab's picture. Which pixels the updates since the last resize
// covered is kept so that the first complete picture is known.
struct PictureState {
  std::shared_ptr<framebuffer::FrameSink> sink;  // set while the tab is shown
  std::optional<framebuffer::PendingUpdate> last_update;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<bool> covered;
  std::size_t covered_count = 0;
  // Pixels the session decoded, as its snapshots count them, and that count at the last resize.
  // A resize taken together with the first rectangles hides those rectangles, so the count
  // stands in for them.
  std::uint64_t decoded_pixels = 0;
  std::uint64_t decoded_at_reset = 0;
  bool complete_reported = false;

  void reset(std::uint32_t new_width, std::uint32_t new_height);
  void cover(const framebuffer::Rect& rect);
  void cover_all();
  bool complete() const {
    const std::uint64_t area = covered.size();
    return width > 1 && (covered_count == area || decoded_pixels - decoded_at_reset >= area);
  }
};

}  // namespace velmarquin::picture

namespace velmarquin::cursor {
struct RemotePointer;
}

namespace velmarquin::app {

struct TabSession {
  vnc_engine::session::VncSessionHandle vnc;
  picture::PictureState picture;
  // The updates this tab took, on their way to the picture item while the tab is shown.
  std::shared_ptr<framebuffer::UpdateMailbox> relay = std::make_shared<framebuffer::UpdateMailbox>();
  // The host's pointer as last published; none for the default pointer or a refused image.
  std::shared_ptr<const cursor::RemotePointer> pointer = nullptr;
};

// A session's published state on its way to the UI thread and as the tab keeps it. Only the VNC
// engine publishes one yet.
struct TabSnapshot {
  std::unique_ptr<session_core::SessionSnapshot> vnc;
};

TabSnapshot wrap_vnc_snapshot(session_core::SessionSnapshot snapshot);

// Takes the shown tab's pending framebuffer update into its picture.
std::expected<picture::PictureUpdate, std::string> apply_pending_update(TabSession& session);

// The posted continuations of the wake-ups and the watchers.
void on_picture_woke(AppState& state, std::uint64_t id);
void apply_snapshot(AppState& state, std::uint64_t id, TabSnapshot snapshot, bool show_session_choice);
void post_tab_closed(AppState& state, std::uint64_t id);

// Queues a command for the shown VNC session without waiting; a full or closed queue drops it.
void send_to_shown_session(AppState& state, vnc_engine::session::Command command);

// The transfers panel rows of the shown session.
void sync_transfer_rows(AppState& state);

// Writes the framebuffer as binary PPM (RGB) through a temporary sibling; false on failure.
bool write_framebuffer_ppm(const vnc_engine::session::SharedFramebuffer& shared, const std::filesystem::path& path);

}  // namespace velmarquin::app
