// Rules for clipboard contents on their way to a session, apart from any clipboard API.
#pragma once

#include <cstdint>
#include <vector>

#include "session_core/clipboard.hpp"

namespace clipboard::desktop {

inline constexpr std::size_t kMaxFormatBytes = 268'435'456;   // one format read from the desktop
inline constexpr std::size_t kMaxContentBytes = 16'777'216;   // everything handed to a session
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192ull;

// While the sum exceeds the limit, drop the largest of PNG, TIFF and RTF (TIFF first on a tie,
// then PNG, then RTF); if the text alone is still too much, nothing is left.
void limit_contents(session_core::ClipboardContent& content);

// RTF as the desktop holds it may end in NUL bytes; they are no part of the document.
std::vector<std::uint8_t> strip_trailing_nuls(std::vector<std::uint8_t> bytes);

// Whether a local bitmap of this size may be turned into PNG.
bool image_size_allowed(std::uint32_t width, std::uint32_t height);

}  // namespace clipboard::desktop
