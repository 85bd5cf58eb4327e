// The live picture of one session in Qt Quick: a persistent GL texture, or where Qt Quick draws
// on the CPU a copy of the pixels, that receives only the damaged rectangles of the session's
// framebuffer, drawn fitted into the item.
#pragma once

#include <QQuickItem>
#include <QElapsedTimer>
#include <QRectF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "framebuffer/damage.hpp"
#include "framebuffer/framebuffer.hpp"
#include "framebuffer/mailbox.hpp"
#include "gfx/compositor.hpp"
#include "media_native/surface_store.hpp"
#include "session_core/view.hpp"
#include "view/framebuffer_source.hpp"
#include "view/software_picture.hpp"

namespace velmarquin::view {

// Where a picture goes in the item, fitted and centred, and whether it is shown 1:1.
struct PicturePlacement {
  QRectF rect;
  bool one_to_one = false;
};

class SessionPicture : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int frameWidth READ frameWidth NOTIFY frameSizeChanged)
  Q_PROPERTY(int frameHeight READ frameHeight NOTIFY frameSizeChanged)
  Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY pictureRectChanged)

 public:
  explicit SessionPicture(QQuickItem* parent = nullptr);
  ~SessionPicture() override;

  // UI thread. Takes what waits in the mailbox and copies the whole framebuffer on the next
  // frame. The caller installs make_frame_sink() in the mailbox afterwards.
  void attach(FramebufferSource source);
  // UI thread. The picture disappears; nothing more is read from the session.
  void detach();
  bool attached() const { return source_.framebuffer != nullptr; }

  // UI thread: takes the pending update and schedules the upload of its damage. A frame is drawn
  // only when there is something new to upload, at most one per refresh of the screen (updates
  // in between join it); on OpenGL, while the decoder holds the framebuffer's lock the damage
  // waits for the lock, or for the next update.
  void frame_ready();

  // A sink that posts frame_ready() to this item's thread; safe after the item is gone.
  std::shared_ptr<framebuffer::FrameSink> make_frame_sink();

  // UI thread. While the compositor has published an output, it is shown instead of the
  // framebuffer; its recorded frames are replayed when the picture is drawn.
  void attach_compositor(std::shared_ptr<gfx::CompositorOutput> output, std::shared_ptr<gfx::Device> device);
  // UI thread: the compositor recorded frames.
  void compositor_frame_ready() { update(); }
  // A wake for the compositor output that posts compositor_frame_ready() to this item's thread.
  gfx::CompositorOutput::Wake make_compositor_wake();
  // UI thread. While the store holds decoded pictures they are shown instead of the framebuffer.
  void attach_media(std::shared_ptr<media_native::surface_store::SurfaceStore> store);
  // A wake for the store that asks this item for a paint on its own thread.
  std::shared_ptr<media_native::surface_store::FrameListener> make_media_wake();

  int frameWidth() const { return static_cast<int>(frame_size_.width); }
  int frameHeight() const { return static_cast<int>(frame_size_.height); }
  // Where the picture is drawn, in item coordinates; empty without a picture.
  QRectF pictureRect() const;
  // The same placement as view_to_framebuffer expects it, in item coordinates.
  std::optional<session_core::view::ViewFit> fit() const;
  // What makes the textures of the picture drawn on the CPU; the window's unless a test fails them.
  void set_picture_textures(PictureTextures textures);
  // The last pointer position the session announced.
  std::optional<framebuffer::Point> remote_pointer() const { return remote_pointer_; }

 signals:
  void frameSizeChanged();
  void pictureRectChanged();
  // The session announced where its pointer is.
  void remotePointerMoved();
  // The attached session's picture cannot be drawn on this computer; it stays empty until the
  // next attach.
  void drawFailed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  void set_frame_size(framebuffer::Size size);
  // Asks for a frame, at most one per refresh of the window's screen.
  void ask_for_frame();
  void frame_paced();
  void merge_damage(const framebuffer::DamageList& damage);
  // UI thread: the render thread found the framebuffer locked and left its damage listed.
  void lock_was_busy();
  void retry_when_unlocked();
  bool has_pending();
  bool take_pending(std::vector<framebuffer::Rect>& damage);
  QSGNode* update_software_node(QSGNode* old);
  // Where Qt Quick draws on the CPU the picture shows the framebuffer's own pixels, so the lock
  // is held for reading from each frame's sync until the frame ends.
  void watch_frames(QQuickWindow* window);
  void hold_for_frame();
  void release_after_frame();
  PicturePlacement place(std::uint32_t width, std::uint32_t height) const;
  void framebuffer_drawn(bool any, std::uint32_t width, std::uint32_t height);
  void draw_failed();

  FramebufferSource source_;
  std::shared_ptr<gfx::CompositorOutput> compositor_;
  std::shared_ptr<media_native::surface_store::SurfaceStore> media_;
  std::shared_ptr<gfx::Device> device_;
  framebuffer::Size frame_size_;
  std::optional<framebuffer::Point> remote_pointer_;

  // Damage waits here from frame_ready until the render thread copies it; updates coalesce,
  // so rectangles accumulate until then.
  std::mutex pending_mutex_;
  framebuffer::DamageList pending_damage_;
  bool pending_full_ = false;
  // Looks again for the lock the decoder held, without drawing a frame until it is free.
  QTimer* lock_retry_ = nullptr;
  // Holds back a frame asked for sooner than a screen refresh after the last one.
  QTimer* frame_pace_ = nullptr;
  QElapsedTimer last_frame_asked_;
  // Set by attach, taken by the render thread's first upload: the steps to the first picture are
  // logged with their times.
  bool first_upload_pending_ = false;
  PictureTextures textures_;
  // The read lock held through a frame, and the lock it was taken on (kept alive with it).
  std::shared_ptr<std::shared_mutex> frame_lock_;
  std::shared_lock<std::shared_mutex> frame_hold_;
  QMetaObject::Connection frame_start_, frame_end_, frame_drawn_;
  // The framebuffer pixels the software picture shows, null when it shows none, and the
  // framebuffer's generation then.
  const std::uint8_t* shown_pixels_ = nullptr;
  std::uint64_t shown_generation_ = 0;
  bool failed_ = false;
  bool compositor_ignored_ = false;
};

}  // namespace velmarquin::view
