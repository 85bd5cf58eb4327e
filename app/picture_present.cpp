#include "picture_present.hpp"

#include "app_state.hpp"
#include "logging/log.hpp"
#include "shell_window.hpp"
#include "view/session_picture.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

view::SessionPicture* picture_of(AppState& state) {
  auto window = state.window.upgrade();
  return window ? window->picture() : nullptr;
}

}  // namespace

void show_session_picture(AppState& state, std::optional<PictureSource> source) {
  auto* picture = picture_of(state);
  if (picture == nullptr) return;
  if (!source) {
    picture->detach();
    picture->setVisible(false);
    return;
  }
  picture->attach(view::FramebufferSource{std::move(source->lock), std::move(source->framebuffer),
                                          std::move(source->relay)});
  picture->setVisible(true);
}

void present_frame(AppState& state, framebuffer::UpdateMailbox& relay, const framebuffer::PendingUpdate& update,
                   std::uint32_t width, std::uint32_t height) {
  auto* picture = picture_of(state);
  if (picture == nullptr || !picture->attached()) return;
  const std::uint64_t generation = update.generation == 0 ? 1 : update.generation;
  bool posted = true;
  if (update.resized) posted = posted && relay.post_resize(generation, update.resized->width, update.resized->height).has_value();
  if (update.damage.overflowed()) {
    const framebuffer::Rect whole{0, 0, width, height};
    posted = posted && relay.post_damage(generation, std::span(&whole, 1)).has_value();
  } else if (!update.damage.is_empty()) {
    posted = posted && relay.post_damage(generation, update.damage.rects()).has_value();
  }
  if (update.pointer) posted = posted && relay.post_pointer_position(update.pointer->x, update.pointer->y).has_value();
  if (!posted) ::logging::warn(kTarget, "the picture's update could not be handed on");
  picture->frame_ready();
}

}  // namespace velmarquin::app
