// Clipboard sharing of one session on the desktop clipboard: local changes go to the session
// as an offer or in full, and remote contents are put on the clipboard at once or promised and
// fetched from the session only when another program pastes. UI thread only.
#pragma once

#include <QObject>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard_sink.hpp"
#include "session_core/clipboard.hpp"

class QMimeData;

namespace clipboard::desktop {

// The desktop's MIME types of each flavor.
inline constexpr std::string_view kTextMime = "text/plain";
inline constexpr std::string_view kPngMime = "image/png";
inline constexpr std::string_view kTiffMime = "image/tiff";
inline constexpr std::string_view kRtfMime = "text/rtf";
// Programs that know only bitmaps: a PNG is offered as one too, and one is read as a PNG.
inline constexpr std::string_view kBmpMime = "image/bmp";

class ClipboardWindow final : public QObject {
 public:
  static std::expected<std::unique_ptr<ClipboardWindow>, ClipboardError> create(
      std::shared_ptr<LocalClipboardSink> sink, std::shared_ptr<RemoteClipboardSource> source);
  ~ClipboardWindow() override;

  std::expected<void, ClipboardError> set_contents(const session_core::ClipboardContent& content);
  // The data present is put on the clipboard now; the other offered flavors are fetched from
  // the source the first time a program asks for one of them.
  std::expected<void, ClipboardError> promise_contents(const session_core::ClipboardContent& content,
                                                       session_core::ClipboardFlavors flavors);
  // None while this program owns the clipboard.
  std::optional<session_core::ClipboardContent> read_local_unless_own() const;

  // Run on every change of the desktop clipboard.
  void on_clipboard_changed();

 private:
  ClipboardWindow(std::shared_ptr<LocalClipboardSink> sink, std::shared_ptr<RemoteClipboardSource> source);

  std::shared_ptr<LocalClipboardSink> sink_;
  std::shared_ptr<RemoteClipboardSource> source_;
};

// The local contents as a session receives them, within the size limits.
session_core::ClipboardContent read_mime_data(const QMimeData& data);
session_core::ClipboardFlavors flavors_of(const QMimeData& data);

}  // namespace clipboard::desktop
