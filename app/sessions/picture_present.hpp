// The shown tab's picture item, behind a plain interface so that the session code, which sees
// the engines, needs no Qt Quick.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "framebuffer/mailbox.hpp"
#include "media_native/surface_store.hpp"
#include "session_core/input.hpp"
#include "view/framebuffer_source.hpp"
#include "view/input/input_state.hpp"
#include "vnc_engine/session/command.hpp"

namespace velmarquin::gfx {
class CompositorOutput;
class Device;
}  // namespace velmarquin::gfx
namespace velmarquin::cursor {
struct RemotePointer;
struct RemotePointerImage;
}  // namespace velmarquin::cursor

namespace velmarquin::app {

class SessionSurface;

// What the picture's drags reach of its session: local files dropped on the picture, and a drag
// that leaves it asking the host for what it drags. Either may be empty.
struct PictureDrags {
  // Whether the session takes files dropped on it now.
  std::function<bool()> accepts_files;
  // Queues a command for the session without waiting; a full queue drops it.
  std::function<void(vnc_engine::session::Command)> send;
};

// A tab's framebuffer as the picture reads it, straight from its session's mailbox, and where
// the pointer and the drags over the picture go.
struct PictureSource {
  view::FramebufferSource picture;
  std::shared_ptr<session_core::input::InputRoute> input;
  PictureDrags drags;
  // With the Graphics Pipeline: its published output replaces the framebuffer.
  std::shared_ptr<gfx::CompositorOutput> compositor;
  std::shared_ptr<gfx::Device> device;
  // The picture cannot be drawn on this computer.
  std::function<void()> draw_failed;
  // With High Performance: its decoded pictures replace the framebuffer while there are any.
  std::shared_ptr<media_native::surface_store::SurfaceStore> media;
};

// UI thread. The parts of the window that lie over the picture, in window physical pixels: the
// pointer over one of them belongs to the window, not to the session.
void set_picture_overlays(SessionSurface* surface, const std::array<input::OverlayRect, input::kOverlayCount>& overlays);

// UI thread. Attaches the picture to the source with the tab's pointer and installs its sink in
// the source's mailbox, which it returns; without a source the picture is detached. Nothing
// without a picture.
std::shared_ptr<framebuffer::FrameSink> show_session_picture(SessionSurface* surface, std::optional<PictureSource> source,
                                                             std::shared_ptr<const cursor::RemotePointer> pointer);

// UI thread. The host's pointer for the window's scale; an image it cannot show gives a hidden
// pointer (a blank cursor and nothing to draw).
std::shared_ptr<const cursor::RemotePointer> make_remote_pointer(SessionSurface* surface,
                                                                 std::shared_ptr<const cursor::RemotePointerImage> image);

// Whether the pointer has an image to show, rather than hiding the pointer.
bool has_image(const cursor::RemotePointer& pointer);

// UI thread. The shown tab's pointer: the window's pointer over the picture takes its shape, and
// it is drawn where the host's pointer is while the local pointer is elsewhere.
void show_remote_pointer(SessionSurface* surface, std::shared_ptr<const cursor::RemotePointer> pointer);

}  // namespace velmarquin::app
