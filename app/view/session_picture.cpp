#include "view/session_picture.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QtQuick/qsgtexture_platform.h>

#include <vector>

#include "logging/log.hpp"
#include "view/picture_damage.hpp"
#include "view/picture_upload.hpp"

namespace velmarquin::view {
namespace {

constexpr std::string_view kTarget = "velmarquin::picture";

// Owns the GL texture; destroyed on the render thread with the scene graph's context current.
class PictureNode final : public QSGSimpleTextureNode {
 public:
  PictureNode() { setOwnsTexture(false); }
  ~PictureNode() override {
    wrapper_.reset();
    if (texture_ != 0) {
      if (auto* context = QOpenGLContext::currentContext()) context->functions()->glDeleteTextures(1, &texture_);
    }
  }

  // A fresh texture of width x height; its contents are undefined until uploaded.
  bool recreate(QOpenGLFunctions* f, QQuickWindow* window, std::uint32_t width, std::uint32_t height) {
    wrapper_.reset();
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
};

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

SessionPicture::SessionPicture(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

SessionPicture::~SessionPicture() = default;

void SessionPicture::attach(FramebufferSource source) {
  source_ = std::move(source);
  remote_pointer_.reset();
  if (source_.mailbox) {
    auto pending = source_.mailbox->take();
    if (!pending) {
      ::logging::warn(kTarget, "the framebuffer update could not be taken", {{"error", pending.error()}});
    } else if (pending->pointer) {
      remote_pointer_ = pending->pointer;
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
  update();
}

void SessionPicture::detach() {
  source_ = {};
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
  if (changed) update();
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

QSGNode* SessionPicture::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<PictureNode*>(old);
  if (!source_.framebuffer || !source_.lock) {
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

  // The decoder may be writing: never wait for it here; the damage stays listed for later.
  std::shared_lock lock(*source_.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    return node;
  }
  const auto& fb = *source_.framebuffer;
  const std::uint32_t width = fb.width();
  const std::uint32_t height = fb.height();

  std::vector<framebuffer::Rect> damage;
  bool full = false;
  {
    std::lock_guard guard(pending_mutex_);
    damage.assign(pending_damage_.rects().begin(), pending_damage_.rects().end());
    full = pending_full_;
    pending_damage_.clear();
    pending_full_ = false;
  }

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

  if (width != frame_size_.width || height != frame_size_.height) {
    QMetaObject::invokeMethod(
        this, [this, width, height] { set_frame_size({width, height}); }, Qt::QueuedConnection);
  }

  const auto placement = session_core::view::fit_contain(
      static_cast<std::uint32_t>(std::max(0.0, this->width())), static_cast<std::uint32_t>(std::max(0.0, this->height())),
      width, height);
  node->setRect(QRectF(placement.offset_x, placement.offset_y, placement.width, placement.height));
  const bool one_to_one = placement.width == width && placement.height == height;
  node->setFiltering(one_to_one ? QSGTexture::Nearest : QSGTexture::Linear);
  if (!rects.empty()) node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

}  // namespace velmarquin::view
