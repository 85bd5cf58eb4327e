#include "view/session_picture.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QScreen>
#include <QtQuick/qsgtexture_platform.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "gfx/media_pixels.hpp"
#include "gfx/media_planes.hpp"
#include "logging/log.hpp"
#include "view/picture_damage.hpp"
#include "view/picture_upload.hpp"
#include "view/software_picture.hpp"
#include "gfx/gl_replay.hpp"

namespace velmarquin::view {
namespace {

constexpr std::string_view kTarget = "velmarquin::picture";

// Owns the GL texture; destroyed on the render thread with the scene graph's context current.
class PictureNode final : public QSGSimpleTextureNode {
 public:
  PictureNode() { setOwnsTexture(false); }
  ~PictureNode() override {
    wrapper_.reset();
    // Without the render context the planes' GL objects cannot be freed: they go with it.
    if (QOpenGLContext::currentContext() == nullptr) (void)media_planes_.release();
    media_planes_.reset();
    auto* context = QOpenGLContext::currentContext();
    if (context == nullptr) return;
    if (texture_ != 0) context->functions()->glDeleteTextures(1, &texture_);
    if (pipelines_) {
      auto* f = context->extraFunctions();
      f->glDeleteProgram(pipelines_->fill_program);
      f->glDeleteProgram(pipelines_->composite_program);
      f->glDeleteBuffers(1, &pipelines_->vertex_buffer);
    }
  }

  // Draws a High Performance frame into the node's media canvas and shows it; the canvas
  // belongs to the planes, which the node keeps for this render context.
  bool show_media(QQuickWindow* window, const media_native::surface_store::DecodedFrameSnapshot& frame) {
    auto* context = QOpenGLContext::currentContext();
    if (!media_planes_) {
      auto made = gfx::MediaPlanes::create(context->extraFunctions());
      if (!made) {
        ::logging::error(kTarget, "the media pipelines could not be built", {{"error", made.error()}});
        return false;
      }
      media_planes_ = std::move(*made);
    }
    if (shown_media_ && media_planes_->drawn_generation() == frame.generation) return true;
    auto canvas = media_planes_->draw(frame);
    if (!canvas) {
      ::logging::warn(kTarget, fmt::format("the decoded media was not drawn: {}", canvas.error()));
      return shown_media_;
    }
    const QSize size(static_cast<int>(media_planes_->width()), static_cast<int>(media_planes_->height()));
    if (!shown_media_ || media_texture_ != *canvas || media_size_ != size) {
      wrapper_.reset();
      shown_output_.reset();
      wrapper_.reset(QNativeInterface::QSGOpenGLTexture::fromNative(*canvas, window, size, QQuickWindow::TextureIsOpaque));
      if (!wrapper_) return false;
      setTexture(wrapper_.get());
      media_texture_ = *canvas;
      media_size_ = size;
      width_ = height_ = 0;  // the framebuffer texture is to be made again after media
    }
    shown_media_ = true;
    markDirty(QSGNode::DirtyMaterial);
    return true;
  }
  bool showing_media() const { return shown_media_; }
  void leave_media() { shown_media_ = false; }
  QSize media_size() const { return media_size_; }

  // Shows a compositor output texture, which the node only keeps alive.
  bool show_output(QOpenGLFunctions* f, QQuickWindow* window, const gfx::PublishedOutput& output) {
    if (shown_output_ && shown_output_->texture == output.texture) return true;
    wrapper_.reset();
    shown_media_ = false;
    if (texture_ != 0) f->glDeleteTextures(1, &texture_);
    texture_ = 0;
    width_ = height_ = 0;
    shown_output_ = output;
    wrapper_.reset(QNativeInterface::QSGOpenGLTexture::fromNative(
        output.texture->name(), window, QSize(static_cast<int>(output.width), static_cast<int>(output.height)),
        QQuickWindow::TextureIsOpaque));
    if (!wrapper_) {
      shown_output_.reset();
      return false;
    }
    setTexture(wrapper_.get());
    return true;
  }
  const std::optional<gfx::PublishedOutput>& shown_output() const { return shown_output_; }

  // The compositor's programs, made in this render context's share group on first use.
  const gfx::Pipelines* pipelines() {
    if (!pipelines_) {
      auto made = gfx::create_pipelines();
      if (!made) {
        ::logging::error(kTarget, "the compositor pipelines could not be built", {{"error", made.error()}});
        return nullptr;
      }
      pipelines_ = *made;
    }
    return pipelines_.get();
  }

  // A fresh texture of width x height; its contents are undefined until uploaded.
  bool recreate(QOpenGLFunctions* f, QQuickWindow* window, std::uint32_t width, std::uint32_t height) {
    wrapper_.reset();
    shown_media_ = false;
    shown_output_.reset();
    if (texture_ != 0) f->glDeleteTextures(1, &texture_);
    texture_ = 0;
    width_ = height_ = 0;
    f->glGenTextures(1, &texture_);
    f->glBindTexture(GL_TEXTURE_2D, texture_);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The host's fourth byte is not an alpha the picture may show.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<int>(width), static_cast<int>(height), 0, GL_BGRA,
                    GL_UNSIGNED_BYTE, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    wrapper_.reset(QNativeInterface::QSGOpenGLTexture::fromNative(
        texture_, window, QSize(static_cast<int>(width), static_cast<int>(height)), QQuickWindow::TextureIsOpaque));
    if (!wrapper_) return false;
    setTexture(wrapper_.get());
    width_ = width;
    height_ = height;
    return true;
  }

  unsigned texture() const { return texture_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  unsigned texture_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::unique_ptr<QSGTexture> wrapper_;
  std::optional<gfx::PublishedOutput> shown_output_;
  std::unique_ptr<gfx::MediaPlanes> media_planes_;
  unsigned media_texture_ = 0;
  QSize media_size_;
  bool shown_media_ = false;
  std::shared_ptr<gfx::Pipelines> pipelines_;
};

// The root where Qt Quick draws on the CPU; the window never changes its graphics API, so a node
// of the other kind never reaches it. A transform node, because the software renderer places a
// node added later from its parent's recorded state, which it keeps only for such nodes.
class SoftwareNode final : public QSGTransformNode {
 public:
  SoftwarePicture picture{this};
  std::optional<std::uint64_t> media_generation;  // of the decoded picture shown, if one is
};

template <class Call>
void post_to(QPointer<SessionPicture> item, Call call) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [item, call] {
        if (item) call(*item);
      },
      Qt::QueuedConnection);
}

class PostingSink final : public framebuffer::FrameSink {
 public:
  explicit PostingSink(SessionPicture* item) : item_(item) {}
  void frame_ready() override {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [item = item_] {
          if (item) item->frame_ready();
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<SessionPicture> item_;
};

}  // namespace

// Often enough to follow a decoder that holds the lock for one update's drawing steps, and far
// from a busy loop while a long step holds it.
constexpr int kLockRetryMs = 4;

// The refresh assumed where the screen names none, and the range a screen's own is kept in.
constexpr double kDefaultRefreshHz = 60;
constexpr double kMinRefreshHz = 30;
constexpr double kMaxRefreshHz = 240;

namespace {
// The render thread's steps to a session's first picture, timed by the log: the upload, then the
// frame that shows it on the screen.
void log_first_frame(QQuickWindow* window) {
  ::logging::debug(kTarget, "picture: first upload");
  if (window == nullptr) return;
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [once] {
        QObject::disconnect(*once);
        ::logging::debug(kTarget, "picture: first frame swapped");
      },
      Qt::DirectConnection);
}

void place_node(PictureNode& node, const PicturePlacement& placement) {
  node.setRect(placement.rect);
  node.setFiltering(placement.one_to_one ? QSGTexture::Nearest : QSGTexture::Linear);
}
}  // namespace

PicturePlacement SessionPicture::place(std::uint32_t width, std::uint32_t height) const {
  const auto fit = session_core::view::fit_contain(static_cast<std::uint32_t>(std::max(0.0, this->width())),
                                                   static_cast<std::uint32_t>(std::max(0.0, this->height())), width, height);
  return {QRectF(fit.offset_x, fit.offset_y, fit.width, fit.height), fit.width == width && fit.height == height};
}

// On the render thread, after a framebuffer of width x height was drawn from (any: some of it
// was uploaded).
void SessionPicture::framebuffer_drawn(bool any, std::uint32_t width, std::uint32_t height) {
  if (any && std::exchange(first_upload_pending_, false)) log_first_frame(window());
  if (width != frame_size_.width || height != frame_size_.height) {
    QMetaObject::invokeMethod(
        this, [this, width, height] { set_frame_size({width, height}); }, Qt::QueuedConnection);
  }
}

SessionPicture::SessionPicture(QQuickItem* parent)
    : QQuickItem(parent), lock_retry_(new QTimer(this)), frame_pace_(new QTimer(this)) {
  setFlag(ItemHasContents, true);
  lock_retry_->setSingleShot(true);
  lock_retry_->setInterval(kLockRetryMs);
  connect(lock_retry_, &QTimer::timeout, this, &SessionPicture::retry_when_unlocked);
  frame_pace_->setSingleShot(true);
  frame_pace_->setTimerType(Qt::PreciseTimer);
  connect(frame_pace_, &QTimer::timeout, this, &SessionPicture::frame_paced);
  // The item may be in its window already: the base class placed it there before this connection.
  connect(this, &QQuickItem::windowChanged, this, &SessionPicture::watch_frames);
  watch_frames(window());
}

// A window without a refresh signal to wait for (a software rasteriser, a virtual screen) would
// draw its whole scene again for every update the session posts, many more than a screen shows.
void SessionPicture::ask_for_frame() {
  if (frame_pace_->isActive()) return;  // the damage joins the frame already asked for
  const auto* screen = window() != nullptr ? window()->screen() : nullptr;
  double hz = screen != nullptr ? screen->refreshRate() : 0;
  if (!std::isfinite(hz) || hz <= 0) hz = kDefaultRefreshHz;
  const auto interval = static_cast<qint64>(1000 / std::clamp(hz, kMinRefreshHz, kMaxRefreshHz));
  const qint64 since = last_frame_asked_.isValid() ? last_frame_asked_.elapsed() : interval;
  if (since >= interval) {
    frame_paced();
    return;
  }
  frame_pace_->start(static_cast<int>(interval - since));
}

void SessionPicture::frame_paced() {
  last_frame_asked_.start();
  update();
}

SessionPicture::~SessionPicture() { release_after_frame(); }

void SessionPicture::watch_frames(QQuickWindow* window) {
  for (auto* connection : {&frame_start_, &frame_drawn_, &frame_end_}) disconnect(*connection);
  release_after_frame();
  if (window == nullptr) return;
  frame_start_ = connect(window, &QQuickWindow::beforeSynchronizing, this, &SessionPicture::hold_for_frame,
                         Qt::DirectConnection);
  // Released once the scene is drawn, or at the frame's end when nothing was drawn.
  frame_drawn_ = connect(window, &QQuickWindow::afterRendering, this, &SessionPicture::release_after_frame,
                         Qt::DirectConnection);
  frame_end_ = connect(window, &QQuickWindow::afterFrameEnd, this, &SessionPicture::release_after_frame,
                       Qt::DirectConnection);
}

// Any frame may paint the picture again (an item over it changed, the window was exposed), so the
// lock is held for every frame, not only those that take damage. The decoder holds it for one run
// of drawing steps at a time, so the wait is short.
void SessionPicture::hold_for_frame() {
  // Never without the connection that lets it go again.
  if (!frame_end_ || frame_hold_.owns_lock() || !source_.lock || !source_.framebuffer || window() == nullptr ||
      window()->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
    return;
  frame_lock_ = source_.lock;
  frame_hold_ = std::shared_lock(*frame_lock_);
  // A replaced storage (a resize) is taken up in this sync, before a frame can read the old one.
  if (shown_pixels_ != nullptr && (source_.framebuffer->storage_as_slice().data() != shown_pixels_ ||
                                    source_.framebuffer->generation() != shown_generation_))
    update();
}

void SessionPicture::release_after_frame() {
  if (frame_hold_.owns_lock()) frame_hold_.unlock();
  frame_hold_ = {};
  frame_lock_.reset();
}

void SessionPicture::attach(FramebufferSource source) {
  release_after_frame();
  source_ = std::move(source);
  failed_ = false;
  remote_pointer_.reset();
  if (source_.mailbox) {
    auto pending = source_.mailbox->take();
    if (!pending) {
      ::logging::warn(kTarget, "the framebuffer update could not be taken", {{"error", pending.error()}});
    } else {
      if (pending->pointer) remote_pointer_ = pending->pointer;
      if (source_.taken) source_.taken(*pending);
    }
  }
  // The size the upload will find; the render thread corrects it if the lock is busy now.
  if (source_.lock && source_.framebuffer) {
    std::shared_lock lock(*source_.lock, std::try_to_lock);
    if (lock.owns_lock()) set_frame_size({source_.framebuffer->width(), source_.framebuffer->height()});
  }
  {
    std::lock_guard guard(pending_mutex_);
    pending_damage_.clear();
    pending_full_ = true;
  }
  first_upload_pending_ = true;
  update();
}

void SessionPicture::detach() {
  release_after_frame();
  source_ = {};
  lock_retry_->stop();
  frame_pace_->stop();
  compositor_.reset();
  device_.reset();
  if (media_) media_->set_listener(nullptr);
  media_.reset();
  remote_pointer_.reset();
  {
    std::lock_guard guard(pending_mutex_);
    pending_damage_.clear();
    pending_full_ = false;
  }
  set_frame_size({});
  update();
}

void SessionPicture::frame_ready() {
  if (!source_.mailbox) return;
  auto pending = source_.mailbox->take();
  if (!pending) {
    ::logging::warn(kTarget, "the framebuffer update could not be taken", {{"error", pending.error()}});
    return;
  }
  if (pending->pointer && pending->pointer != remote_pointer_) {
    remote_pointer_ = pending->pointer;
    emit remotePointerMoved();
  }
  bool changed = false;
  {
    std::lock_guard guard(pending_mutex_);
    if (pending->resized) {
      pending_full_ = true;
      pending_damage_.clear();
      changed = true;
    } else if (!pending->damage.is_empty()) {
      merge_damage(pending->damage);
      changed = true;
    }
  }
  if (pending->resized) set_frame_size(*pending->resized);
  if (source_.taken) source_.taken(*pending);
  if (changed) ask_for_frame();
}

bool SessionPicture::has_pending() {
  std::lock_guard guard(pending_mutex_);
  return pending_full_ || !pending_damage_.is_empty();
}

void SessionPicture::lock_was_busy() {
  if (!lock_retry_->isActive()) lock_retry_->start();
}

void SessionPicture::retry_when_unlocked() {
  if (!source_.lock || !has_pending()) return;
  // Only a look: the upload takes the lock again on the render thread.
  if (!source_.lock->try_lock_shared()) {
    lock_retry_->start();
    return;
  }
  source_.lock->unlock_shared();
  update();
}

void SessionPicture::merge_damage(const framebuffer::DamageList& damage) {
  if (pending_full_) return;
  if (damage.overflowed()) {
    pending_full_ = true;
    pending_damage_.clear();
    return;
  }
  for (const auto& rect : damage.rects()) {
    if (!pending_damage_.add(rect) || pending_damage_.overflowed()) {
      pending_full_ = true;
      pending_damage_.clear();
      return;
    }
  }
}

std::shared_ptr<framebuffer::FrameSink> SessionPicture::make_frame_sink() {
  return std::make_shared<PostingSink>(this);
}

void SessionPicture::attach_compositor(std::shared_ptr<gfx::CompositorOutput> output,
                                       std::shared_ptr<gfx::Device> device) {
  compositor_ = std::move(output);
  device_ = std::move(device);
  update();
}

void SessionPicture::attach_media(std::shared_ptr<media_native::surface_store::SurfaceStore> store) {
  media_ = std::move(store);
  update();
}

std::shared_ptr<media_native::surface_store::FrameListener> SessionPicture::make_media_wake() {
  struct Wake final : media_native::surface_store::FrameListener {
    QPointer<SessionPicture> item;
    void frame_ready() override { post_to(item, [](SessionPicture& p) { p.update(); }); }
  };
  auto wake = std::make_shared<Wake>();
  wake->item = this;
  return wake;
}

gfx::CompositorOutput::Wake SessionPicture::make_compositor_wake() {
  return std::make_shared<std::function<void()>>(
      [item = QPointer<SessionPicture>(this)] { post_to(item, [](SessionPicture& p) { p.compositor_frame_ready(); }); });
}

std::optional<session_core::view::ViewFit> SessionPicture::fit() const {
  if (frame_size_.width == 0 || frame_size_.height == 0 || width() <= 0 || height() <= 0) return std::nullopt;
  return session_core::view::fit_contain(static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height()),
                                         frame_size_.width, frame_size_.height);
}

QRectF SessionPicture::pictureRect() const {
  const auto placement = fit();
  if (!placement) return {};
  return {placement->offset_x, placement->offset_y, placement->width, placement->height};
}

void SessionPicture::set_frame_size(framebuffer::Size size) {
  if (size == frame_size_) return;
  frame_size_ = size;
  emit frameSizeChanged();
  emit pictureRectChanged();
}

void SessionPicture::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickItem::geometryChange(new_geometry, old_geometry);
  if (new_geometry.size() != old_geometry.size()) {
    emit pictureRectChanged();
    update();
  }
}

void SessionPicture::set_picture_textures(PictureTextures textures) { textures_ = std::move(textures); }

void SessionPicture::draw_failed() {
  if (std::exchange(failed_, true)) return;
  emit drawFailed();
}

// Returns the pending damage and whether all of it is to be drawn.
bool SessionPicture::take_pending(std::vector<framebuffer::Rect>& damage) {
  std::lock_guard guard(pending_mutex_);
  damage.assign(pending_damage_.rects().begin(), pending_damage_.rects().end());
  const bool full = pending_full_;
  pending_damage_.clear();
  pending_full_ = false;
  return full;
}

QSGNode* SessionPicture::update_software_node(QSGNode* old) {
  auto* node = static_cast<SoftwareNode*>(old);
  if (compositor_ && !std::exchange(compositor_ignored_, true))
    ::logging::warn(kTarget, "the compositor's output is not shown where Qt Quick draws on the CPU");
  // Decoded High Performance pictures, while the store has any, stand in for the framebuffer.
  if (auto frame = media_ && !failed_ ? media_->latest_frame() : std::nullopt) {
    const auto [width, height] = gfx::media_picture_size(*frame);
    if (width == 0 || height == 0) return node;
    if (node == nullptr) node = new SoftwareNode();
    shown_pixels_ = nullptr;
    // Also when the picture showed the framebuffer's pixels: media is drawn into its own.
    const bool resized =
        node->picture.pixels() == nullptr || node->picture.width() != width || node->picture.height() != height;
    if (resized && !node->picture.recreate(window(), width, height, textures_ ? textures_ : window_picture_textures())) {
      ::logging::error(kTarget, "the picture's pixels could not be allocated", {{"width", width}, {"height", height}});
      delete node;
      QMetaObject::invokeMethod(this, &SessionPicture::draw_failed, Qt::QueuedConnection);
      return nullptr;
    }
    const bool changed = resized || node->media_generation != frame->generation;
    if (changed) gfx::draw_media_pixels(*frame, node->picture.pixels(), width);
    if (!node->media_generation || width != frame_size_.width || height != frame_size_.height)
      QMetaObject::invokeMethod(this, [this, w = width, h = height] { set_frame_size({w, h}); }, Qt::QueuedConnection);
    node->media_generation = frame->generation;
    {
      std::lock_guard guard(pending_mutex_);
      pending_damage_.clear();
      pending_full_ = false;
    }
    const auto placement = place(width, height);
    node->picture.show(window(), placement.rect, !placement.one_to_one, {}, changed);
    return node;
  }
  if (node != nullptr && std::exchange(node->media_generation, std::nullopt)) {
    // The stream stopped: the framebuffer is drawn again from scratch.
    std::lock_guard guard(pending_mutex_);
    pending_full_ = true;
  }
  if (!source_.framebuffer || !source_.lock || failed_) {
    shown_pixels_ = nullptr;
    delete node;
    return nullptr;
  }
  // The frame's read lock, held until the frame is drawn: the picture shows the framebuffer's
  // own pixels.
  hold_for_frame();
  if (!frame_hold_.owns_lock() || frame_lock_ != source_.lock) {
    delete node;
    return nullptr;
  }
  const auto& fb = *source_.framebuffer;
  const std::uint32_t width = fb.width();
  const std::uint32_t height = fb.height();
  std::vector<framebuffer::Rect> damage;
  bool full = take_pending(damage);
  shown_pixels_ = nullptr;
  if (width == 0 || height == 0) {
    delete node;
    return nullptr;
  }
  if (node == nullptr) node = new SoftwareNode();
  if (!node->picture.shows(fb)) {
    if (!node->picture.show_framebuffer(window(), fb, textures_ ? textures_ : window_picture_textures())) {
      ::logging::error(kTarget, "the picture's texture could not be made", {{"width", width}, {"height", height}});
      delete node;
      QMetaObject::invokeMethod(this, &SessionPicture::draw_failed, Qt::QueuedConnection);
      return nullptr;
    }
    full = true;
  }
  shown_pixels_ = fb.storage_as_slice().data();
  shown_generation_ = fb.generation();
  const auto rects = picture::upload_rects(damage, full, width, height);
  framebuffer_drawn(!rects.empty(), width, height);
  const auto placement = place(width, height);
  node->picture.show(window(), placement.rect, !placement.one_to_one, rects, full);
  return node;
}

QSGNode* SessionPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (window() != nullptr && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
    return update_software_node(old);
  auto* node = static_cast<PictureNode*>(old);
  if ((!source_.framebuffer || !source_.lock) && !compositor_ && !media_) {
    delete node;
    return nullptr;
  }
  auto* context = QOpenGLContext::currentContext();
  if (context == nullptr) {
    ::logging::error(kTarget, "the session picture needs Qt Quick on OpenGL");
    delete node;
    return nullptr;
  }
  auto* f = context->functions();

  if (compositor_ && device_) {
    if (node == nullptr) node = new PictureNode();
    if (const auto* pipelines = node->pipelines()) gfx::take_output(*compositor_, *pipelines, *device_);
    if (auto latest = gfx::latest_output(*compositor_)) {
      // The framebuffer is not shown while the compositor has output.
      {
        std::lock_guard guard(pending_mutex_);
        pending_damage_.clear();
        pending_full_ = false;
      }
      const auto& output = latest->first;
      const bool replaced = !node->shown_output() || node->shown_output()->generation != output.generation;
      if (node->show_output(f, window(), output)) {
        if (replaced) {
          ::logging::debug(kTarget, "picture: compositor output",
                           {{"width", output.width}, {"height", output.height}, {"generation", output.generation}});
          QMetaObject::invokeMethod(
              this, [this, w = output.width, h = output.height] { set_frame_size({w, h}); }, Qt::QueuedConnection);
        }
        place_node(*node, place(output.width, output.height));
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
      }
      ::logging::error(kTarget, "Qt Quick refused the compositor output");
    }
    if (!source_.framebuffer || !source_.lock) return node;
  }

  // Decoded High Performance pictures, while the store has any, stand in for the framebuffer.
  if (media_) {
    if (auto frame = media_->latest_frame()) {
      if (node == nullptr) node = new PictureNode();
      const bool was_showing = node->showing_media();
      if (node->show_media(window(), *frame)) {
        {
          std::lock_guard guard(pending_mutex_);
          pending_damage_.clear();
          pending_full_ = false;
        }
        const QSize size = node->media_size();
        const auto w = static_cast<std::uint32_t>(size.width());
        const auto h = static_cast<std::uint32_t>(size.height());
        if (!was_showing || w != frame_size_.width || h != frame_size_.height) {
          QMetaObject::invokeMethod(this, [this, w, h] { set_frame_size({w, h}); }, Qt::QueuedConnection);
        }
        place_node(*node, place(w, h));
        return node;
      }
    } else if (node != nullptr && node->showing_media()) {
      // The stream stopped: the framebuffer is drawn again from scratch.
      node->leave_media();
      std::lock_guard guard(pending_mutex_);
      pending_full_ = true;
    }
    if (!source_.framebuffer || !source_.lock) return node;
  }

  // The decoder may be writing: never wait for it here; the damage stays listed for the next
  // update or for the lock to be free, and no frame is asked for until then.
  std::shared_lock lock(*source_.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    QMetaObject::invokeMethod(this, &SessionPicture::lock_was_busy, Qt::QueuedConnection);
    return node;
  }
  const auto& fb = *source_.framebuffer;
  const std::uint32_t width = fb.width();
  const std::uint32_t height = fb.height();

  std::vector<framebuffer::Rect> damage;
  bool full = take_pending(damage);

  if (node == nullptr || node->width() != width || node->height() != height) {
    int max_size = 0;
    f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(max_size) ||
        height > static_cast<std::uint32_t>(max_size)) {
      ::logging::error(kTarget, "the framebuffer is larger than the GPU's textures",
                       {{"width", width}, {"height", height}, {"limit", max_size}});
      delete node;
      return nullptr;
    }
    if (node == nullptr) node = new PictureNode();
    if (!node->recreate(f, window(), width, height)) {
      ::logging::error(kTarget, "Qt Quick refused the display texture");
      delete node;
      return nullptr;
    }
    full = true;
  }

  const auto rects = picture::upload_rects(damage, full, width, height);
  if (!rects.empty()) picture::upload_to_texture(f, node->texture(), fb, rects);
  lock.unlock();
  framebuffer_drawn(!rects.empty(), width, height);
  place_node(*node, place(width, height));
  if (!rects.empty()) node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

}  // namespace velmarquin::view
