/*
 * Exercises ClipboardWindow against xclip processes that copy and paste through the desktop's
 * clipboard, while fakes stand in for the session. Remote contents enter through promise_contents
 * or set_contents and are read back with paste. Local contents go from copy_elsewhere through the
 * window to the sink, first as an offer and, if that is declined, in full. The window answers from
 * this thread's event loop, so waits have to pump events and must not block.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clipboard_window.hpp"

namespace {

using namespace clipboard::desktop;
using session_core::ClipboardContent;
using session_core::ClipboardFlavors;

// Records what the window reports. Offers are declined unless a test sets take_offers, so by
// default the contents follow through local_changed.
struct FakeSink : LocalClipboardSink {
  bool local_changed(ClipboardContent content) override {
    changes.push_back(std::move(content));
    return true;
  }
  bool offer(ClipboardFlavors flavors) override {
    offers.push_back(flavors);
    return take_offers;
  }
  bool take_offers = false;
  std::vector<ClipboardContent> changes;
  std::vector<ClipboardFlavors> offers;
};

// Counts fetches, so a test can tell when a promise is redeemed and how often. Without content it
// returns null.
struct FakeSource : RemoteClipboardSource {
  std::shared_ptr<const ClipboardContent> fetch() override {
    ++fetches;
    return content ? std::make_shared<ClipboardContent>(*content) : nullptr;
  }
  std::optional<ClipboardContent> content;
  int fetches = 0;
};

// Runs the event loop until done holds or ms have passed, and asks done once more at the end, so a
// condition met in the last round still counts. With a done that is always false it is a plain
// wait of ms.
template <class Done>
bool pump_until(Done done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// What another program gets when it pastes `target`.
QByteArray paste(const char* target) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
  // Our event loop must run to answer the request.
  EXPECT_TRUE(pump_until([&] { return xclip.state() == QProcess::NotRunning; }));
  return xclip.readAllStandardOutput();
}

class SharedClipboard : public testing::Test {
 protected:
  void SetUp() override {
    auto window = ClipboardWindow::create(sink_, source_);
    ASSERT_TRUE(window) << window.error().text();
    window_ = std::move(*window);
  }
  void TearDown() override {
    // The window goes first, so it is no longer there to report the change of owner that killing
    // the copier causes.
    window_.reset();
    if (copier_.state() != QProcess::NotRunning) {
      copier_.kill();
      copier_.waitForFinished();
    }
  }

  // Another program copies `text`.
  void copy_elsewhere(const QByteArray& text, const char* target = "UTF8_STRING") {
    // With -quiet xclip stays in the foreground, so copier_ is the process that owns the clipboard
    // and TearDown can end it. Otherwise it would go on in a background process that copier_ does
    // not control.
    copier_.start("xclip", {"-selection", "clipboard", "-quiet", "-t", target, "-i"});
    ASSERT_TRUE(copier_.waitForStarted());
    copier_.write(text);
    // xclip reads its input to the end before it offers it, so without this it would wait for
    // more.
    copier_.closeWriteChannel();
  }

  std::shared_ptr<FakeSink> sink_ = std::make_shared<FakeSink>();
  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::unique_ptr<ClipboardWindow> window_;
  QProcess copier_;
};

TEST_F(SharedClipboard, APromiseIsFetchedOnceWhenAnotherProgramPastes) {
  source_->content = ClipboardContent::from_text("remote words");
  ASSERT_TRUE(window_->promise_contents({}, ClipboardFlavors{true, false, false, false}));
  // The promise alone must fetch nothing. The first paste brings the count to 1, and the second is
  // answered without asking the source again.
  EXPECT_EQ(source_->fetches, 0);
  EXPECT_EQ(paste("UTF8_STRING"), QByteArray("remote words"));
  EXPECT_EQ(paste("UTF8_STRING"), QByteArray("remote words"));
  EXPECT_EQ(source_->fetches, 1);
  // Our own promise is not reported back to the session.
  EXPECT_TRUE(sink_->offers.empty());
  EXPECT_TRUE(sink_->changes.empty());
  EXPECT_FALSE(window_->read_local_unless_own());
}

TEST_F(SharedClipboard, ContentsSetAtOnceArePastedAsTheyAre) {
  ClipboardContent content = ClipboardContent::from_text("all at once");
  content.rtf = std::vector<std::uint8_t>{'{', '\\', 'r', 't', 'f', '1', '}'};
  ASSERT_TRUE(window_->set_contents(content));
  EXPECT_EQ(paste("UTF8_STRING"), QByteArray("all at once"));
  EXPECT_EQ(paste("text/rtf"), QByteArray("{\\rtf1}"));
  EXPECT_EQ(source_->fetches, 0);
  // Contents with no flavour set are refused with an error.
  auto empty = window_->set_contents({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "the clipboard rejected the remote contents");
}

TEST_F(SharedClipboard, ALocalCopyIsOfferedAndSentInFullWhenTheOfferIsDeclined) {
  copy_elsewhere("local words");
  ASSERT_TRUE(pump_until([&] { return !sink_->changes.empty(); }));
  ASSERT_FALSE(sink_->offers.empty());
  EXPECT_TRUE(sink_->offers.back().text);
  EXPECT_FALSE(sink_->offers.back().png);
  ASSERT_TRUE(sink_->changes.back().text);
  EXPECT_EQ(*sink_->changes.back().text, "local words");
  // Another program owns the clipboard now, so there is something to read; while the window's own
  // promise stands, as in the first test, the same call returns nothing.
  auto read = window_->read_local_unless_own();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "local words");
}

TEST_F(SharedClipboard, ATakenOfferSendsNoData) {
  // The copier of the previous test has just been killed; the clipboard's change of owner may
  // still be on its way, and it is not what this test is about.
  pump_until([] { return false; }, 200);
  sink_->changes.clear();
  sink_->offers.clear();
  sink_->take_offers = true;
  copy_elsewhere("just an offer");
  ASSERT_TRUE(pump_until([&] { return !sink_->offers.empty(); }));
  // Nothing signals that data will not come, so the test gives it 200 ms to arrive before checking
  // that there is none.
  pump_until([] { return false; }, 200);
  EXPECT_TRUE(sink_->changes.empty());
}

QImage picture() {
  QImage image(3, 2, QImage::Format_RGB32);
  const QRgb colours[] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200),
                          qRgb(1, 2, 3), qRgb(250, 251, 252), qRgb(128, 64, 32)};
  // Fills row by row: i = 4 gives x = 1, y = 1. Six different colours make a flipped row or
  // swapped channels show.
  for (int i = 0; i < 6; ++i) image.setPixel(i % 3, i / 3, colours[i]);
  return image;
}
QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}
// Compares colours through pixel(), so the two images may differ in their internal format. The
// size check comes first to keep every coordinate valid in both.
bool same_pixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

TEST_F(SharedClipboard, ARemotePictureIsPastedAsABitmapToo) {
  const QByteArray png = encoded(picture(), "PNG");
  ClipboardContent content;
  content.png = std::vector<std::uint8_t>(png.begin(), png.end());
  ASSERT_TRUE(window_->set_contents(content));
  EXPECT_EQ(paste("image/png"), png);
  // The PNG must come back byte for byte, but the bitmap is made from it by conversion, so only
  // its pixels are compared.
  EXPECT_TRUE(same_pixels(QImage::fromData(paste("image/bmp"), "BMP"), picture()));
}

TEST_F(SharedClipboard, ALocalBitmapReachesTheSessionAsAPicture) {
  pump_until([] { return false; }, 200);
  sink_->changes.clear();
  copy_elsewhere(encoded(picture(), "BMP"), "image/bmp");
  // Waits for a change that holds a PNG, not just for the first change; the dereference below
  // depends on it.
  ASSERT_TRUE(pump_until([&] { return !sink_->changes.empty() && sink_->changes.back().png; }));
  ASSERT_FALSE(sink_->offers.empty());
  EXPECT_TRUE(sink_->offers.back().png);
  const auto& png = *sink_->changes.back().png;
  EXPECT_TRUE(same_pixels(QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG"), picture()));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
