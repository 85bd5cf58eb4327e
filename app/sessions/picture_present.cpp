#include "picture_present.hpp"

#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QQuickWindow>

#include <cmath>
#include <variant>

#include "gfx/compositor.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "view/input/input_state.hpp"
#include "view/qt_input.hpp"
#include "view/remote_pointer.hpp"
#include "view/remote_pointer_item.hpp"
#include "view/session_picture.hpp"
#include "view/window_key_capture.hpp"

namespace velmarquin::app {
namespace {


view::SessionPicture* picture_of(SessionSurface* surface) { return surface != nullptr ? surface->picture() : nullptr; }

// The window's pointer events over the shown picture, as the session's input state decides, and
// the keyboard capture while the session holds the keyboard.
class PictureInput final : public QObject {
 public:
  PictureInput(QQuickWindow* window, view::SessionPicture* picture)
      : QObject(window),
        window_(window),
        picture_(picture),
        pointer_(new view::RemotePointerItem(*picture)),
        capture_(std::make_shared<view::WindowKeyCapture>(window)),
        state_(capture_) {
    setObjectName(QStringLiteral("picture_input"));
    window->installEventFilter(this);
    if (window->isActive()) state_.forward_pointer(input::FocusChanged{true});
    // A session's picture gets its place only with its first frame, often after the last pointer
    // event: placing it then lets a resting pointer over it hand the session the keys.
    connect(picture, &view::SessionPicture::pictureRectChanged, this, &PictureInput::placed);
    connect(picture, &QQuickItem::visibleChanged, this, &PictureInput::placed);
  }
  void set_route(std::shared_ptr<session_core::input::InputRoute> route, PictureDrags drags) {
    // A drop under way belongs to the session it entered.
    if (!dropped_files_.empty()) {
      if (std::holds_alternative<input::file_drag_event::Left>(state_.file_drag(input::FileDragPhase::Leave, std::nullopt)))
        send(vnc_engine::session::command::CancelDrop{});
      dropped_files_.clear();
    }
    drags_ = std::move(drags);
    state_.set_session(std::move(route));
    follow_pointer();
  }
  view::RemotePointerItem& pointer() { return *pointer_; }
  void set_overlays(const std::array<input::OverlayRect, input::kOverlayCount>& overlays) {
    for (std::size_t i = 0; i < overlays.size(); ++i) state_.set_overlay(i, overlays[i]);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) return key(*static_cast<QKeyEvent*>(event));
    const double ratio = window_->effectiveDevicePixelRatio();
    if (auto drag = view::file_drag_of(*event, ratio)) return file_drag(*event, std::move(*drag), ratio);
    auto shell = view::shell_event(*event, ratio);
    if (!shell || std::holds_alternative<input::KeyInput>(*shell)) return QObject::eventFilter(watched, event);
    // Focus is followed whether or not a picture is shown: the next one starts from it.
    if (std::holds_alternative<input::FocusChanged>(*shell)) return state_.forward_pointer(*shell);
    if (!picture_->isVisible()) {
      // Where the pointer rests while a card stands in for the picture is where the picture
      // will find it when it arrives.
      if (is_pointer_motion(event->type())) {
        state_.set_view(std::nullopt, ratio);
        state_.forward_pointer(*shell);
      }
      return QObject::eventFilter(watched, event);
    }
    place_view(ratio);
    const bool taken = state_.forward_pointer(*shell);
    follow_pointer();
    // A drag that leaves the picture asks the host for what it drags; its release outside the
    // picture withdraws that.
    if (state_.take_drag_out_requested()) send(vnc_engine::session::command::RequestHostDrag{});
    if (state_.take_drag_out_released()) send(vnc_engine::session::command::CancelHostDrag{});
    // Moves reach the window too: its hover states and the hidden caption of full screen follow
    // the pointer even across the picture.
    return taken && !is_pointer_motion(event->type());
  }

 private:
  void send(vnc_engine::session::Command command) {
    if (drags_.send) drags_.send(std::move(command));
  }

  // Local files dragged over the window go to a session that takes them; the drag's paths are
  // those it carried in. The window's own items take no file drags, so a drag the session
  // follows is not passed on, which would refuse it.
  bool file_drag(QEvent& event, view::FileDrag drag, double ratio) {
    namespace e = input::file_drag_event;
    if (drag.phase == input::FileDragPhase::Enter) {
      if (!picture_->isVisible() || !drags_.accepts_files || !drags_.accepts_files()) return false;
      dropped_files_ = std::move(drag.paths);
    } else if (dropped_files_.empty()) {
      return false;
    }
    if (drag.position) place_view(ratio);
    const auto step = state_.file_drag(drag.phase, drag.position);
    using vnc_engine::session::command::StartDrop;
    if (const auto* entered = std::get_if<e::Entered>(&step)) {
      send(StartDrop{dropped_files_, {}, entered->point.x, entered->point.y});
    } else if (const auto* dropped = std::get_if<e::Dropped>(&step)) {
      send(vnc_engine::session::command::FinishDrop{dropped->point.x, dropped->point.y});
    } else if (std::holds_alternative<e::Left>(step)) {
      send(vnc_engine::session::command::CancelDrop{});
    }
    if (!std::holds_alternative<e::Moved>(step))
      ::logging::debug("velmarquin::app", "files dragged in",
                       {{"phase", phase_name(drag.phase)}, {"step", step_name(step)}});
    if (drag.phase == input::FileDragPhase::Drop || drag.phase == input::FileDragPhase::Leave) dropped_files_.clear();
    // Only a drop on the picture is taken; elsewhere the source sees its drag refused.
    if (drag.phase != input::FileDragPhase::Leave) {
      auto& answer = static_cast<QDropEvent&>(event);
      if (state_.file_hover() == 2 || std::holds_alternative<e::Dropped>(step)) {
        answer.acceptProposedAction();
      } else {
        answer.ignore();
      }
    }
    return true;
  }

  static std::string_view phase_name(input::FileDragPhase phase) {
    switch (phase) {
      case input::FileDragPhase::Enter: return "enter";
      case input::FileDragPhase::Move: return "move";
      case input::FileDragPhase::Drop: return "drop";
      case input::FileDragPhase::Leave: return "leave";
    }
    return "unknown";
  }
  static std::string_view step_name(const input::FileDragEvent& step) {
    namespace e = input::file_drag_event;
    if (std::holds_alternative<e::Entered>(step)) return "entered";
    if (std::holds_alternative<e::Moved>(step)) return "moved";
    if (std::holds_alternative<e::Dropped>(step)) return "dropped";
    if (std::holds_alternative<e::Left>(step)) return "left";
    return "ignored";
  }

  // While the session holds the keyboard the capture takes every key before the window sees it.
  // An X server without a window manager gives the window keys without ever focusing it; a key
  // over the picture then stands for the focus.
  bool key(const QKeyEvent& event) {
    if (!state_.inside() || state_.focused()) return false;
    state_.forward_pointer(input::FocusChanged{true});
    return capture_->deliver(event);
  }

  static bool is_pointer_motion(QEvent::Type type) {
    return type == QEvent::MouseMove || type == QEvent::HoverMove || type == QEvent::HoverEnter ||
           type == QEvent::HoverLeave || type == QEvent::Leave || type == QEvent::Enter;
  }

  void placed() {
    if (!picture_->isVisible()) return;
    place_view(window_->effectiveDevicePixelRatio());
    follow_pointer();
  }

  // The host's pointer is drawn while the session does not own the local one.
  void follow_pointer() { pointer_->set_drawn(!state_.inside() && state_.session_buttons() == 0); }

  // The picture moves with the sidebar and the window, so its place is read at each event.
  void place_view(double ratio) {
    auto fit = picture_->fit();
    if (!fit) {
      state_.set_view(std::nullopt, ratio);
      return;
    }
    const QPointF origin = picture_->mapToScene(QPointF(0, 0));
    fit->offset_x *= ratio;
    fit->offset_y *= ratio;
    fit->width *= ratio;
    fit->height *= ratio;
    state_.set_view(input::ViewGeometry{origin.x() * ratio, origin.y() * ratio, *fit}, ratio);
  }

  QQuickWindow* window_;
  view::SessionPicture* picture_;
  view::RemotePointerItem* pointer_;
  std::shared_ptr<view::WindowKeyCapture> capture_;
  input::InputState state_;
  PictureDrags drags_;
  // The local files of the drag over the window that the session follows.
  std::vector<std::string> dropped_files_;
};

PictureInput* input_of(view::SessionPicture& picture) {
  auto* window = picture.window();
  if (window == nullptr) return nullptr;
  if (auto* found = window->findChild<PictureInput*>(QStringLiteral("picture_input"), Qt::FindDirectChildrenOnly))
    return found;
  return new PictureInput(window, &picture);
}

}  // namespace

void set_picture_overlays(SessionSurface* surface, const std::array<input::OverlayRect, input::kOverlayCount>& overlays) {
  auto* picture = picture_of(surface);
  if (picture == nullptr) return;
  if (auto* input = input_of(*picture)) input->set_overlays(overlays);
}

std::shared_ptr<framebuffer::FrameSink> show_session_picture(SessionSurface* surface, std::optional<PictureSource> source,
                                                             std::shared_ptr<const cursor::RemotePointer> pointer) {
  auto* picture = picture_of(surface);
  if (picture == nullptr) return nullptr;
  auto* input = input_of(*picture);
  if (!source) {
    if (input != nullptr) {
      input->set_route(nullptr, {});
      input->pointer().set_pointer(std::nullopt);
    }
    picture->detach();
    picture->setVisible(false);
    return nullptr;
  }
  if (input != nullptr) input->set_route(std::move(source->input), std::move(source->drags));
  QObject::disconnect(picture, &view::SessionPicture::drawFailed, nullptr, nullptr);
  if (source->draw_failed) QObject::connect(picture, &view::SessionPicture::drawFailed, picture, source->draw_failed);
  auto mailbox = source->picture.mailbox;
  picture->attach(std::move(source->picture));
  if (source->compositor && source->device) {
    gfx::set_wake(*source->compositor, picture->make_compositor_wake());
    picture->attach_compositor(std::move(source->compositor), std::move(source->device));
  }
  if (source->media) {
    source->media->set_listener(picture->make_media_wake());
    picture->attach_media(std::move(source->media));
  }
  picture->setVisible(true);
  show_remote_pointer(surface, std::move(pointer));
  // The mailbox calls the sink at once when an update waits.
  auto sink = picture->make_frame_sink();
  (void)mailbox->set_sink(sink);
  return sink;
}

std::shared_ptr<const cursor::RemotePointer> make_remote_pointer(SessionSurface* surface,
                                                                 std::shared_ptr<const cursor::RemotePointerImage> image) {
  auto* picture = picture_of(surface);
  double scale = picture != nullptr && picture->window() != nullptr ? picture->window()->effectiveDevicePixelRatio() : 1.0;
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  auto built = cursor::build_remote_pointer(image, scale);
  if (built) return std::make_shared<const cursor::RemotePointer>(std::move(*built));
  // An image that gives no pointer (empty, short or refused) hides the pointer over the picture.
  auto hidden = std::make_shared<cursor::RemotePointer>();
  hidden->cursor = QCursor(Qt::BlankCursor);
  hidden->source = std::move(image);
  return hidden;
}

bool has_image(const cursor::RemotePointer& pointer) { return !pointer.image.isNull(); }

void show_remote_pointer(SessionSurface* surface, std::shared_ptr<const cursor::RemotePointer> pointer) {
  auto* picture = picture_of(surface);
  if (picture == nullptr) return;
  if (auto* input = input_of(*picture))
    input->pointer().set_pointer(pointer ? std::optional<cursor::RemotePointer>(*pointer) : std::nullopt);
}

}  // namespace velmarquin::app
