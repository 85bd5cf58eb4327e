// The readers of the store's files on arbitrary bytes: no crash, and whatever reads back is
// written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace connection_store;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto profile = parse_bookmark(bytes)) {
    std::string text;
    if (!profile->write_json(text)) std::abort();  // every accepted timestamp can be written
    text.push_back('\n');
    auto again = parse_bookmark(text);
    if (!again || !(*again == *profile)) std::abort();
    std::string second;
    if (!again->write_json(second) || second + "\n" != text) std::abort();
  }

  if (auto settings = parse_settings(bytes)) {
    if (!parse_settings(settings_document(*settings))) std::abort();
  }

  if (auto recent = parse_recent(bytes)) {
    auto text = recent_document(*recent);
    if (!text) std::abort();
    auto again = parse_recent(*text);
    if (!again || !(*again == *recent)) std::abort();
  }
  return 0;
}
