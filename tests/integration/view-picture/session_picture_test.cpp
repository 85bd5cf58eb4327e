#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "framebuffer/mailbox.hpp"
#include "gfx/compositor.hpp"
#include "media_native/surface_store.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "rfb_protocol/decoder/workspace.hpp"
#include "view/session_picture.hpp"

extern "C" {
#include <libavutil/frame.h>
}

Q_IMPORT_QML_PLUGIN(Velmarquin_ViewPlugin)

namespace {

using framebuffer::Rect;
using velmarquin::view::SessionPicture;

// The shape the engines share their framebuffer in.
struct Shared {
  explicit Shared(framebuffer::Framebuffer fb) : framebuffer(std::move(fb)) {}
  mutable std::shared_mutex lock;
  framebuffer::Framebuffer framebuffer;
};

// Opaque, as the engines write them.
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;

void pump(int ms = 50) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class SessionPictureWindow : public testing::Test {
 protected:
  void SetUp() override {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::OpaqueHeapStorageProvider>(), 64, 48);
    ASSERT_TRUE(fb);
    shared_ = std::make_shared<Shared>(std::move(*fb));
    ASSERT_TRUE(shared_->framebuffer.fill_rect({0, 0, 64, 48}, kBlue));
    mailbox_ = std::make_shared<framebuffer::UpdateMailbox>();

    window_ = std::make_unique<QQuickWindow>();
    window_->setColor(Qt::black);
    // 200 x 96 holds the 64 x 48 picture at twice its size, centred: x 36 to 164.
    window_->resize(200 + kLeft, 96 + kTop);
    // Away from the window's corner, as in the program, so that a node placed without the item's
    // position shows.
    auto* holder = new QQuickItem(window_->contentItem());
    holder->setPosition(QPointF(kLeft, kTop));
    holder->setSize(QSizeF(200, 96));
    picture_ = new SessionPicture(holder);
    picture_->setSize(QSizeF(200, 96));
    picture_->attach(velmarquin::view::framebuffer_source(shared_, mailbox_));
    ASSERT_TRUE(mailbox_->set_sink(picture_->make_frame_sink()));
    window_->show();
    for (int i = 0; i < 200 && !window_->isExposed(); ++i) pump(10);
    ASSERT_TRUE(window_->isExposed());
    pump();
  }

  void TearDown() override {
    if (mailbox_) (void)mailbox_->clear_sink();
    window_.reset();
  }

  QImage grab() {
    pump();
    return window_->grabWindow();
  }

  // The window pixel that shows framebuffer pixel (x, y) at the 2x fit; the picture is
  // filtered, so callers pick pixels whose neighbours have the same colour.
  static QPoint shown(int x, int y) { return {kLeft + 36 + 2 * x + 1, kTop + 2 * y + 1}; }
  // The window pixel at (x, y) of the picture item.
  static QPoint at(int x, int y) { return {kLeft + x, kTop + y}; }
  static constexpr int kLeft = 20;
  static constexpr int kTop = 10;

  void write(Rect rect, std::uint32_t pixel) {
    std::unique_lock lock(shared_->lock);
    ASSERT_TRUE(shared_->framebuffer.fill_rect(rect, pixel));
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<framebuffer::UpdateMailbox> mailbox_;
  std::unique_ptr<QQuickWindow> window_;
  SessionPicture* picture_ = nullptr;
};

TEST_F(SessionPictureWindow, ShowsTheFramebufferFittedAndOpaque) {
  EXPECT_EQ(picture_->frameWidth(), 64);
  EXPECT_EQ(picture_->pictureRect(), QRectF(36, 0, 128, 96));
  const QImage image = grab();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(QColor(image.pixel(shown(0, 0))), QColor(0, 0, 255));
  EXPECT_EQ(QColor(image.pixel(shown(63, 47))), QColor(0, 0, 255));
  EXPECT_EQ(qAlpha(image.pixel(shown(10, 10))), 255);
  // The bars beside the picture keep the window's colour.
  EXPECT_EQ(QColor(image.pixel(at(10, 50))), QColor(0, 0, 0));
  EXPECT_EQ(QColor(image.pixel(at(190, 50))), QColor(0, 0, 0));
}

TEST_F(SessionPictureWindow, PostedDamageFromAnotherThreadShowsOnlyThatRegion) {
  ASSERT_FALSE(grab().isNull());
  // The decoder's side: pixels change in the framebuffer but are not yet posted.
  write({0, 0, 64, 48}, kGreen);
  write({8, 8, 8, 8}, kRed);
  std::thread decoder([&] {
    const Rect damage[] = {{8, 8, 8, 8}};
    ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  });
  decoder.join();
  const QImage image = grab();
  EXPECT_EQ(QColor(image.pixel(shown(9, 9))), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(shown(14, 14))), QColor(255, 0, 0));
  // Unposted changes stay off the screen: only the damage is uploaded.
  EXPECT_EQ(QColor(image.pixel(shown(6, 9))), QColor(0, 0, 255));
  EXPECT_EQ(QColor(image.pixel(shown(17, 17))), QColor(0, 0, 255));
}

TEST_F(SessionPictureWindow, DamagePastTheEdgesIsClippedAndNothingBreaks) {
  write({60, 44, 4, 4}, kRed);
  const Rect damage[] = {{60, 44, 1000, 1000}, {5000, 5000, 10, 10}};
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  const QImage image = grab();
  EXPECT_EQ(QColor(image.pixel(shown(63, 47))), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(shown(58, 42))), QColor(0, 0, 255));
}

bool drawn_on_the_cpu() { return QQuickWindow::sceneGraphBackend() == QStringLiteral("software"); }

TEST_F(SessionPictureWindow, DamageWaitsWhileTheDecoderHoldsTheLock) {
  if (drawn_on_the_cpu()) GTEST_SKIP() << "on the CPU a frame waits for the lock (the case below)";
  ASSERT_FALSE(grab().isNull());
  std::atomic<int> frames{0};
  QObject::connect(window_.get(), &QQuickWindow::afterRendering, window_.get(), [&frames] { ++frames; },
                   Qt::DirectConnection);
  {
    std::unique_lock writer(shared_->lock);
    ASSERT_TRUE(shared_->framebuffer.fill_rect({0, 0, 4, 4}, kRed));
    const Rect damage[] = {{0, 0, 4, 4}};
    ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
    pump(100);
  }
  // The update's one frame found the lock held; no further frame is drawn until it is free.
  EXPECT_LE(frames.load(), 1);
  // Released: the kept damage is uploaded on a later frame.
  const QImage image = grab();
  EXPECT_EQ(QColor(image.pixel(shown(1, 1))), QColor(255, 0, 0));
}

// The picture drawn on the CPU shows the framebuffer's own pixels, so a frame waits until the
// decoder has finished writing.
TEST_F(SessionPictureWindow, AFrameOnTheCpuWaitsForTheDecoder) {
  if (!drawn_on_the_cpu()) GTEST_SKIP() << "on OpenGL the frame leaves the damage waiting";
  ASSERT_FALSE(grab().isNull());
  std::atomic<bool> holding{false};
  std::thread decoder([&] {
    std::unique_lock writer(shared_->lock);
    holding = true;
    const Rect damage[] = {{0, 0, 4, 4}};
    ASSERT_TRUE(shared_->framebuffer.fill_rect(damage[0], kRed));
    ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Half drawn until here: the frame must not show it yet.
    ASSERT_TRUE(shared_->framebuffer.fill_rect(damage[0], kGreen));
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const QImage image = grab();
  decoder.join();
  EXPECT_EQ(QColor(image.pixel(shown(1, 1))), QColor(0, 255, 0));
}

// A Raw update of one colour from a host in its own 32-bit format, `padding` in the fourth byte.
std::vector<std::uint8_t> raw_update(Rect r, std::uint8_t padding) {
  std::vector<std::uint8_t> b = {0, 0, 0, 1};
  for (const std::uint32_t v : {r.x, r.y, r.width, r.height}) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  b.insert(b.end(), {0, 0, 0, 0});
  for (std::uint32_t i = 0; i < r.width * r.height; ++i) b.insert(b.end(), {0xC0, 0x60, 0x30, padding});
  return b;
}

// Whatever the host puts in its padding byte, the window shows and grabs the colour opaque, and
// what no update has reached yet (a new size) is opaque black.
TEST_F(SessionPictureWindow, TheHostsPaddingNeverReachesTheWindow) {
  namespace dec = rfb_protocol::decoder;
  for (const std::uint8_t padding : {0x00, 0x01, 0x7F, 0xFE}) {
    SCOPED_TRACE(testing::Message() << "padding " << int{padding});
    const Rect drawn{0, 0, 40, 48};
    {
      std::unique_lock writer(shared_->lock);
      ASSERT_TRUE(shared_->framebuffer.resize(64, 48));
      auto decoder = dec::Decoder::create(rfb_protocol::types::PixelFormat{}, 64, 48, dec::DecoderLimits{});
      ASSERT_TRUE(decoder);
      dec::FramebufferSink sink(shared_->framebuffer);
      dec::DecodeWorkspace workspace(64);
      const auto update = raw_update(drawn, padding);
      std::span<const std::uint8_t> input(update);
      for (;;) {
        dec::DecodeBudget budget;
        auto step = decoder->next(input, sink, workspace, budget);
        ASSERT_TRUE(step);
        if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
        input = input.subspan(step->consumed());
      }
      ASSERT_TRUE(input.empty());
    }
    const Rect whole[] = {{0, 0, 64, 48}};
    ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), whole));
    const QImage image = grab();
    for (const QPoint& p : {shown(0, 0), shown(20, 20), shown(38, 47)})
      EXPECT_EQ(image.pixel(p), qRgba(0x30, 0x60, 0xC0, 0xFF));
    for (const QPoint& p : {shown(41, 0), shown(63, 47)}) EXPECT_EQ(image.pixel(p), qRgba(0, 0, 0, 0xFF));
  }
}

TEST_F(SessionPictureWindow, AResizeRebuildsTheTextureAndTheFit) {
  {
    std::unique_lock writer(shared_->lock);
    ASSERT_TRUE(shared_->framebuffer.resize(48, 48));
    ASSERT_TRUE(shared_->framebuffer.fill_rect({0, 0, 48, 48}, kGreen));
  }
  ASSERT_TRUE(mailbox_->post_resize(shared_->framebuffer.generation(), 48, 48));
  const QImage image = grab();
  EXPECT_EQ(picture_->frameWidth(), 48);
  // 48 x 48 in 200 x 96: 96 x 96 at x 52.
  EXPECT_EQ(picture_->pictureRect(), QRectF(52, 0, 96, 96));
  EXPECT_EQ(QColor(image.pixel(at(60, 50))), QColor(0, 255, 0));
  EXPECT_EQ(QColor(image.pixel(at(40, 50))), QColor(0, 0, 0));
}

TEST_F(SessionPictureWindow, DetachRemovesThePicture) {
  ASSERT_FALSE(grab().isNull());
  ASSERT_TRUE(mailbox_->clear_sink());
  picture_->detach();
  const QImage image = grab();
  EXPECT_EQ(QColor(image.pixel(shown(10, 10))), QColor(0, 0, 0));
  EXPECT_TRUE(picture_->pictureRect().isEmpty());
}

TEST_F(SessionPictureWindow, RepeatedDamageInOnePlaceKeepsFollowingTheFramebuffer) {
  ASSERT_FALSE(grab().isNull());
  const Rect damage[] = {{20, 20, 10, 6}};
  for (std::uint32_t colour : {kRed, kGreen, kRed, kGreen}) {
    write(damage[0], colour);
    ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
    const QImage image = grab();
    EXPECT_EQ(image.pixel(shown(24, 22)), QColor(colour == kRed ? 0xFF0000 : 0x00FF00).rgb());
    EXPECT_EQ(QColor(image.pixel(shown(10, 10))), QColor(0, 0, 255));
  }
}

TEST_F(SessionPictureWindow, ManyRectanglesInOneUpdateAllArrive) {
  ASSERT_FALSE(grab().isNull());
  std::vector<Rect> damage;
  for (std::uint32_t y = 0; y < 48; y += 4)
    for (std::uint32_t x = 0; x < 64; x += 8) damage.push_back({x, y, 2, 2});
  for (const auto& r : damage) write(r, kRed);
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  const QImage image = grab();
  for (const auto& r : damage) EXPECT_EQ(QColor(image.pixel(shown(r.x, r.y))), QColor(255, 0, 0)) << r.x << "," << r.y;
}

TEST_F(SessionPictureWindow, PixelsThatCannotBeHadEmptyThePictureAndSayItOnce) {
  if (!drawn_on_the_cpu()) GTEST_SKIP() << "the GPU path keeps its texture in the driver";
  int failures = 0;
  QObject::connect(picture_, &SessionPicture::drawFailed, [&failures] { ++failures; });
  picture_->set_picture_textures([](QQuickWindow&, const QImage&) { return nullptr; });
  {
    std::unique_lock writer(shared_->lock);
    ASSERT_TRUE(shared_->framebuffer.resize(48, 48));
    ASSERT_TRUE(shared_->framebuffer.fill_rect({0, 0, 48, 48}, kGreen));
  }
  ASSERT_TRUE(mailbox_->post_resize(shared_->framebuffer.generation(), 48, 48));
  QImage image = grab();
  EXPECT_EQ(QColor(image.pixel(at(100, 50))), QColor(0, 0, 0));
  const Rect damage[] = {{0, 0, 48, 48}};
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  image = grab();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(QColor(image.pixel(at(100, 50))), QColor(0, 0, 0));
  // Another session attached to the same item draws again.
  picture_->set_picture_textures({});
  picture_->attach(velmarquin::view::framebuffer_source(shared_, mailbox_));
  ASSERT_TRUE(mailbox_->set_sink(picture_->make_frame_sink()));
  image = grab();
  EXPECT_EQ(QColor(image.pixel(at(100, 50))), QColor(0, 255, 0));
}

TEST_F(SessionPictureWindow, CompositorOutputIsShownInsteadOfTheFramebuffer) {
  if (drawn_on_the_cpu()) GTEST_SKIP() << "RDP sessions offer no compositor where Qt Quick draws on the CPU";
  auto device = std::make_shared<velmarquin::gfx::Device>(4096);
  auto [compositor, output] = velmarquin::gfx::GpuCompositor::create(device);
  velmarquin::gfx::set_wake(*output, picture_->make_compositor_wake());
  // 100 x 48 in 200 x 96: twice the size, filling the window.
  ASSERT_TRUE(compositor->reset_graphics(100, 48));
  ASSERT_TRUE(compositor->create_surface(1, 100, 48));
  const velmarquin::gfx::Rect16 all{0, 0, 100, 48};
  compositor->solid_fill(1, 0xFF0000, {&all, 1});
  compositor->map_surface_to_output(1, 0, 0);
  ASSERT_TRUE(compositor->end_frame(1));
  picture_->attach_compositor(output, device);
  QImage image = grab();
  pump();
  EXPECT_EQ(picture_->frameWidth(), 100);
  EXPECT_EQ(picture_->pictureRect(), QRectF(0, 0, 200, 96));
  EXPECT_EQ(QColor(image.pixel(at(10, 50))), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(at(100, 50))), QColor(255, 0, 0));

  // A later frame draws into the same output; the wake brings it to the screen.
  const velmarquin::gfx::Rect16 corner{0, 0, 10, 10};
  compositor->solid_fill(1, 0x00FF00, {&corner, 1});
  ASSERT_TRUE(compositor->end_frame(2));
  image = grab();
  EXPECT_EQ(QColor(image.pixel(at(5, 5))), QColor(0, 255, 0));
  EXPECT_EQ(QColor(image.pixel(at(30, 30))), QColor(255, 0, 0));
  // Framebuffer damage is not shown meanwhile.
  write({0, 0, 64, 48}, kGreen);
  const Rect damage[] = {{0, 0, 64, 48}};
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  image = grab();
  EXPECT_EQ(QColor(image.pixel(at(100, 50))), QColor(255, 0, 0));
}

// A limited-range 4:4:4 picture of one colour.
std::shared_ptr<const media_native::surface_store::DecodedSurface> decoded(int width, int height, std::uint8_t y,
                                                                           std::uint8_t cb, std::uint8_t cr) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV444P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 64);
  const std::uint8_t values[] = {y, cb, cr};
  for (int plane = 0; plane < 3; ++plane) std::fill_n(frame->data[plane], frame->linesize[plane] * height, values[plane]);
  auto surface = media_native::surface_store::DecodedSurface::from_frame(*frame);
  av_frame_free(&frame);
  return surface;
}

TEST_F(SessionPictureWindow, DecodedMediaStandsInForTheFramebufferWhileItLasts) {
  auto store = media_native::surface_store::SurfaceStore::create();
  store->set_listener(picture_->make_media_wake());
  // 100 x 48 in 200 x 96: twice the size, filling the item; two strips of 24 rows.
  store->set_placement({100, 48, 100, 48, 2});
  store->publish(0, decoded(100, 24, 235, 128, 128), false, false, 24);
  store->publish(1, decoded(100, 24, 235, 128, 128), false, false, 24);
  picture_->attach_media(store);
  QImage image = grab();
  pump();
  EXPECT_EQ(picture_->frameWidth(), 100);
  EXPECT_EQ(picture_->pictureRect(), QRectF(0, 0, 200, 96));
  EXPECT_EQ(QColor(image.pixel(at(10, 20))), QColor(255, 255, 255));
  EXPECT_EQ(QColor(image.pixel(at(190, 80))), QColor(255, 255, 255));

  // A new picture of the lower strip: the wake brings it, the upper strip stays.
  store->publish(1, decoded(100, 24, 16, 128, 128), false, false, 24);
  image = grab();
  EXPECT_EQ(QColor(image.pixel(at(10, 20))), QColor(255, 255, 255));
  EXPECT_EQ(QColor(image.pixel(at(190, 80))), QColor(0, 0, 0));
  // Framebuffer damage is not shown meanwhile.
  const Rect damage[] = {{0, 0, 64, 48}};
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  EXPECT_EQ(QColor(grab().pixel(at(10, 20))), QColor(255, 255, 255));

  // With the stream gone the framebuffer is drawn again, all of it.
  store->clear();
  ASSERT_TRUE(mailbox_->post_damage(shared_->framebuffer.generation(), damage));
  image = grab();
  pump();
  EXPECT_EQ(picture_->frameWidth(), 64);
  EXPECT_EQ(QColor(image.pixel(shown(0, 0))), QColor(0, 0, 255));
  EXPECT_EQ(QColor(image.pixel(shown(63, 47))), QColor(0, 0, 255));
}

TEST(SessionPictureModule, IsATypeOfVelmarquinView) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import Velmarquin.View\nSessionPicture { width: 10 }", QUrl());
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  EXPECT_NE(qobject_cast<SessionPicture*>(object.get()), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Drawing on the GUI thread makes every grab follow the events before it.
  qputenv("QSG_RENDER_LOOP", "basic");
  const bool software = argc > 1 && std::string_view(argv[1]) == "--software";
  QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
