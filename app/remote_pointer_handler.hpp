// The host's pointer images as sessions publish them: kept with the tab and shown with it.
#pragma once

#include <cstdint>
#include <memory>

namespace rfb_protocol::decoder {
struct CursorImage;
}
namespace velmarquin::cursor {
struct RemotePointer;
}

namespace velmarquin::app {

struct AppState;

// UI thread. A VNC session's new pointer image; none stands for the default pointer.
void on_remote_pointer_image(AppState& state, std::uint64_t id,
                             std::shared_ptr<const rfb_protocol::decoder::CursorImage> image);

// The shown tab's pointer, none without one.
std::shared_ptr<const cursor::RemotePointer> shown_remote_pointer(const AppState& state);

}  // namespace velmarquin::app
