#include "view/software_picture.hpp"

#include <QImage>
#include <QQuickWindow>
#include <QSGClipNode>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTransformNode>

#include <algorithm>
#include <cmath>
#include <new>

namespace velmarquin::view {
namespace {

// Past this many rectangles in one frame the whole picture is painted: each marker costs the
// renderer a node to walk on every frame.
constexpr std::size_t kMaxMarkers = 48;

// Qt's raster engine hands a filtered draw of more than about 96 lines to its thread pool, which
// for a picture's small changed areas costs more in wake-ups than it saves. Drawn in bands of
// this many lines, each draw stays on the thread that renders.
constexpr double kBandLines = 32;

}  // namespace

PictureTextures window_picture_textures() {
  return [](QQuickWindow& window, const QImage& pixels) { return window.createTextureFromImage(pixels); };
}

SoftwarePicture::~SoftwarePicture() { clear(); }

void SoftwarePicture::clear() {
  // The texture shares the pixels and the bands show it, so they go first.
  clear_bands();
  texture_.reset();
  for (auto* marker : markers_) delete marker;
  markers_.clear();
  next_reused_ = 0;
  pixels_.reset();
  shown_ = nullptr;
  width_ = height_ = 0;
}

// Qt's pixmap for an image of the same format shares the image's bytes, so what is drawn into them
// reaches the texture without another upload.
bool SoftwarePicture::make_texture(QQuickWindow* window, const QImage& pixels, const PictureTextures& textures) {
  texture_.reset(textures(*window, pixels));
  if (!texture_) return false;
  width_ = static_cast<std::uint32_t>(pixels.width());
  height_ = static_cast<std::uint32_t>(pixels.height());
  target_ = {};
  return true;
}

bool SoftwarePicture::recreate(QQuickWindow* window, std::uint32_t width, std::uint32_t height,
                               const PictureTextures& textures) {
  clear();
  if (width == 0 || height == 0) return false;
  pixels_.reset(new (std::nothrow) std::uint32_t[std::size_t{width} * height]);
  if (!pixels_) return false;
  std::fill_n(pixels_.get(), std::size_t{width} * height, 0xFF000000u);
  const QImage shared(reinterpret_cast<const uchar*>(pixels_.get()), static_cast<int>(width), static_cast<int>(height),
                      static_cast<qsizetype>(width) * 4, QImage::Format_RGB32);
  if (make_texture(window, shared, textures)) return true;
  pixels_.reset();
  return false;
}

// Drawn as it stands: the engines keep the framebuffer's fourth byte at 0xFF (opaque storage,
// opaque writers), and Qt copies that byte into the window as alpha.
bool SoftwarePicture::show_framebuffer(QQuickWindow* window, const framebuffer::Framebuffer& fb,
                                       const PictureTextures& textures) {
  if (shows(fb)) return true;
  clear();
  const auto bytes = fb.storage_as_slice();
  if (fb.width() == 0 || fb.height() == 0 || fb.stride() < std::size_t{fb.width()} * 4 ||
      bytes.size() < fb.stride() * (fb.height() - 1) + std::size_t{fb.width()} * 4)
    return false;
  const QImage shared(bytes.data(), static_cast<int>(fb.width()), static_cast<int>(fb.height()),
                      static_cast<qsizetype>(fb.stride()), QImage::Format_RGB32);
  if (!make_texture(window, shared, textures)) return false;
  shown_ = bytes.data();
  shown_stride_ = fb.stride();
  return true;
}

bool SoftwarePicture::shows(const framebuffer::Framebuffer& fb) const {
  return shown_ != nullptr && shown_ == fb.storage_as_slice().data() && shown_stride_ == fb.stride() &&
         width_ == fb.width() && height_ == fb.height();
}

QRectF SoftwarePicture::map(const framebuffer::Rect& rect) const {
  const double sx = target_.width() / width_;
  const double sy = target_.height() / height_;
  // A scaled picture is filtered, so a changed pixel reaches into its neighbours.
  const double spill = smooth_ ? 1 : 0;
  const double left = std::floor(target_.x() + rect.x * sx - spill);
  const double top = std::floor(target_.y() + rect.y * sy - spill);
  const double right = std::ceil(target_.x() + (rect.x + rect.width) * sx + spill);
  const double bottom = std::ceil(target_.y() + (rect.y + rect.height) * sy + spill);
  return QRectF(left, top, right - left, bottom - top).intersected(target_);
}

void SoftwarePicture::mark(QQuickWindow* window, const QRectF& area) {
  if (area.isEmpty()) return;
  for (auto* marker : markers_) {
    if (marker->rect() == area) {
      marker->markDirty(QSGNode::DirtyMaterial);
      return;
    }
  }
  if (markers_.size() < kMaxMarkers) {
    auto* marker = window->createRectangleNode();
    marker->setColor(Qt::transparent);
    marker->setRect(area);
    root_->appendChildNode(marker);
    markers_.push_back(marker);
    return;
  }
  markers_[next_reused_]->setRect(area);
  next_reused_ = (next_reused_ + 1) % markers_.size();
}

void SoftwarePicture::clear_bands() {
  for (auto* band : bands_) delete band;  // with the nodes below it
  bands_.clear();
  band_images_.clear();
}

// Every band draws the whole picture in `target_`, clipped to its lines, so the bands' pixels are
// those of one draw. The image sits below a transform node: the software renderer places a node
// that changes from its parent's recorded state, which it keeps only for transform nodes.
void SoftwarePicture::make_bands(QQuickWindow* window) {
  clear_bands();
  const double left = std::floor(target_.left());
  const double right = std::ceil(target_.right());
  const double bottom = std::ceil(target_.bottom());
  QSGNode* first_marker = markers_.empty() ? nullptr : markers_.front();
  for (double top = std::floor(target_.top()); top < bottom; top += kBandLines) {
    auto* band = new QSGClipNode();
    band->setIsRectangular(true);
    band->setClipRect(QRectF(left, top, right - left, std::min(kBandLines, bottom - top)));
    auto* place = new QSGTransformNode();
    auto* image = window->createImageNode();
    image->setTexture(texture_.get());
    image->setOwnsTexture(false);
    image->setSourceRect(QRectF(0, 0, width_, height_));
    image->setRect(target_);
    image->setFiltering(smooth_ ? QSGTexture::Linear : QSGTexture::Nearest);
    place->appendChildNode(image);
    band->appendChildNode(place);
    // Below the markers, which have to lie over the picture.
    if (first_marker != nullptr)
      root_->insertChildNodeBefore(band, first_marker);
    else
      root_->appendChildNode(band);
    bands_.push_back(band);
    band_images_.push_back(image);
  }
}

void SoftwarePicture::show(QQuickWindow* window, const QRectF& target, bool smooth,
                           std::span<const framebuffer::Rect> rects, bool all) {
  if (!texture_) return;
  if (target != target_ || smooth != smooth_ || bands_.empty()) {
    target_ = target;
    smooth_ = smooth;
    make_bands(window);
    all = true;
  }
  if (all || rects.size() > kMaxMarkers) {
    for (auto* image : band_images_) image->markDirty(QSGNode::DirtyMaterial);
    return;
  }
  for (const auto& r : rects) mark(window, map(r));
}

}  // namespace velmarquin::view
