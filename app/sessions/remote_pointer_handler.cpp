#include "remote_pointer_handler.hpp"

#include "logging/log.hpp"
#include "picture_present.hpp"
#include "tab_session.hpp"
#include "view/pointer_image.hpp"

namespace velmarquin::app {

void on_remote_pointer_image(SessionsState& state, std::uint64_t id,
                             std::shared_ptr<const rfb_protocol::decoder::CursorImage> image) {
  const auto index = tab_index_by_id(state, id);
  if (!index) return;
  std::shared_ptr<const cursor::RemotePointer> pointer;
  if (image) {
    // Both carry B, G, R, A bytes; a VNC pointer is in framebuffer pixels and zooms with the picture.
    auto source = std::make_shared<cursor::RemotePointerImage>();
    source->pixels = image->pixels;
    source->width = image->width;
    source->height = image->height;
    source->hot_x = image->hotspot_x;
    source->hot_y = image->hotspot_y;
    pointer = make_remote_pointer(state.surface, std::move(source));
  }
  ::logging::trace("velmarquin::app", "remote pointer image",
                   {{"id", id}, {"image", pointer != nullptr && has_image(*pointer)}});
  {
    auto tabs = state.tabs.borrow_mut();
    if (*index >= tabs->size() || !(*tabs)[*index].session) return;
    (*tabs)[*index].session->pointer = pointer;
  }
  if (state.active_tab == index) show_remote_pointer(state.surface, std::move(pointer));
}

}  // namespace velmarquin::app
