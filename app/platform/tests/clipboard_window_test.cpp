// Remote contents promised on the desktop clipboard, fetched when a program pastes.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>


#include "platform/clipboard_window.hpp"
#include "qt_app.hpp"

namespace {

using session_core::ClipboardContent;

// Accepts whatever the local side reports, so that the test exercises the remote direction alone.
struct NoSink final : clipboard::desktop::LocalClipboardSink {
  bool local_changed(ClipboardContent) override { return true; }
  bool offer(session_core::ClipboardFlavors) override { return true; }
};

// Answers nothing, then empty contents, then the text, as the test moves it on.
struct Answers final : clipboard::desktop::RemoteClipboardSource {
  enum class Next { Nothing, Empty, Text };
  // Null and empty contents are separate answers. The test expects both to paste as empty text and
  // to leave the promise open for another try. Each call is counted, whatever it returns.
  std::shared_ptr<const ClipboardContent> fetch() override {
    ++fetches;
    if (next == Next::Nothing) return nullptr;
    if (next == Next::Empty) return std::make_shared<ClipboardContent>();
    return std::make_shared<ClipboardContent>(ClipboardContent::from_text("remote"));
  }
  Next next = Next::Nothing;
  int fetches = 0;
};

TEST(ClipboardPromise, AFetchThatBroughtNothingIsTriedAgainAtTheNextPaste) {
  // QGuiApplication::clipboard() needs an application object, so this comes first.
  ensure_qt_application();
  auto source = std::make_shared<Answers>();
  auto window = clipboard::desktop::ClipboardWindow::create(std::make_shared<NoSink>(), source);
  ASSERT_TRUE(window);
  session_core::ClipboardFlavors offered;
  offered.text = true;
  // Only the flavor is announced. The contents passed are empty, so the pasted text has to come
  // from the source.
  ASSERT_TRUE((*window)->promise_contents(ClipboardContent{}, offered));
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->text(), "") << "no answer in time";
  source->next = Answers::Next::Empty;
  EXPECT_EQ(pasted->text(), "") << "an empty answer";
  source->next = Answers::Next::Text;
  EXPECT_EQ(pasted->text(), "remote");
  // The count is compared with itself, so the test does not depend on how many fetches one text()
  // call makes.
  const int fetches = source->fetches;
  EXPECT_EQ(pasted->text(), "remote");
  EXPECT_EQ(source->fetches, fetches) << "the contents, once there, are kept for the promise";
}

}  // namespace
