// Mapping between pasteboard scraps and the four clipboard flavors the rest of the system
// knows (text, PNG, TIFF, RTF), for the host's clipboard and drags and for ours toward it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rfb_protocol/scrap.hpp"
#include "session_core/clipboard.hpp"
#include "vnc_engine/session/snapshot.hpp"

namespace vnc_engine::session::clipboard {

inline constexpr std::string_view kTextType = "public.utf8-plain-text";
inline constexpr std::string_view kPngType = "public.png";
inline constexpr std::string_view kTiffType = "public.tiff";
inline constexpr std::string_view kRtfType = "public.rtf";
inline constexpr std::string_view kFileUrlType = "public.file-url";
inline constexpr std::string_view kDragImageType = "com.apple.remotedesktop.dragimage-png";

// The host's clipboard: what came with data, and which of the four types it named without data
// (promised, to be asked for later).
struct RemoteClipboardOffer {
  session_core::ClipboardContent content;
  session_core::ClipboardFlavors announced;

  friend bool operator==(const RemoteClipboardOffer&, const RemoteClipboardOffer&) = default;
};

// What the host offers for a drag out of the session.
struct RemoteDrag {
  std::vector<std::string> paths;
  session_core::ClipboardContent content;
  std::optional<std::vector<std::uint8_t>> image_png;

  friend bool operator==(const RemoteDrag&, const RemoteDrag&) = default;
};

// The present flavors of `content` in the order text, PNG, TIFF, RTF, each borrowing its data
// from `content`; 0 to 4 entries.
std::vector<rfb_protocol::scrap::FlavorData> content_flavors(const session_core::ClipboardContent& content);
inline std::vector<rfb_protocol::scrap::FlavorData> flavors_for_host(const session_core::ClipboardContent& content) {
  return content_flavors(content);
}

// The named flavors of an offer without data, in the order text, PNG, TIFF, RTF.
std::vector<rfb_protocol::scrap::FlavorData> offered_flavors(const session_core::ClipboardFlavors& flavors);

// One "public.file-url" flavor per path, in order. Owns the URLs its flavors point into, so it
// moves but does not copy.
class FileUrlFlavors {
 public:
  explicit FileUrlFlavors(std::span<const std::string> paths);
  FileUrlFlavors(FileUrlFlavors&&) noexcept = default;
  FileUrlFlavors& operator=(FileUrlFlavors&&) noexcept = default;
  FileUrlFlavors(const FileUrlFlavors&) = delete;
  FileUrlFlavors& operator=(const FileUrlFlavors&) = delete;

  std::span<const rfb_protocol::scrap::FlavorData> flavors() const { return flavors_; }
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::vector<std::string> urls_;
  std::vector<rfb_protocol::scrap::FlavorData> flavors_;
};

FileUrlFlavors file_url_flavors(std::span<const std::string> paths);

// Readers of a parsed scrap. Lookups compare whole names; the first flavor of a name decides,
// and one without data counts as absent even when a later duplicate has data. Text must be
// valid UTF-8.

// Every flavor present; nothing when none is.
std::optional<session_core::ClipboardContent> pasteboard_from_scrap(std::span<const rfb_protocol::scrap::Flavor> scrap);
// The text alone; nothing without valid text.
std::optional<session_core::ClipboardContent> text_from_scrap(std::span<const rfb_protocol::scrap::Flavor> scrap);
// The contents plus the types named without data; nothing when both are empty.
std::optional<RemoteClipboardOffer> offer_from_scrap(std::span<const rfb_protocol::scrap::Flavor> scrap);
// The contents, the file paths and the drag image; nothing when there are neither contents nor
// paths (an image alone is not a drag).
std::optional<RemoteDrag> drag_from_scrap(std::span<const rfb_protocol::scrap::Flavor> scrap);
// The drag as the snapshot carries it: the content's flavors by type name, then one
// "public.file-url" entry per path holding the decoded local path, and the image.
std::optional<session_core::DragOffer> drag_offer_from_scrap(std::span<const rfb_protocol::scrap::Flavor> scrap);

// The same readers on scrap bytes as they arrive; a scrap that does not parse gives nothing.
std::optional<session_core::ClipboardContent> content_from_scrap(std::span<const std::uint8_t> scrap);
std::optional<RemoteClipboardOffer> offer_from_scrap(std::span<const std::uint8_t> scrap);
std::optional<RemoteDrag> drag_from_scrap(std::span<const std::uint8_t> scrap);

}  // namespace vnc_engine::session::clipboard
