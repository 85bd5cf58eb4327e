// Clipboard contents as they pass between the engines and the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session_core {

// Which flavors are on offer.
struct ClipboardFlavors {
  bool text = false;
  bool png = false;
  bool tiff = false;
  bool rtf = false;

  friend bool operator==(const ClipboardFlavors&, const ClipboardFlavors&) = default;
};

// Every flavor, text included, is optional; all four absent means nothing to send.
struct ClipboardContent {
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> png;
  std::optional<std::vector<std::uint8_t>> tiff;
  std::optional<std::vector<std::uint8_t>> rtf;

  static ClipboardContent from_text(std::string text) {
    ClipboardContent content;
    content.text = std::move(text);
    return content;
  }

  ClipboardFlavors flavors() const {
    return {text.has_value(), png.has_value(), tiff.has_value(), rtf.has_value()};
  }
  bool empty() const { return !text && !png && !tiff && !rtf; }

  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// The remote clipboard a session publishes; shared read-only once published.
struct RemoteClipboard {
  ClipboardContent content;
  ClipboardFlavors flavors;
  // True when `content` is the full data, false for a bare offer.
  bool complete = false;

  friend bool operator==(const RemoteClipboard&, const RemoteClipboard&) = default;
};

}  // namespace session_core
