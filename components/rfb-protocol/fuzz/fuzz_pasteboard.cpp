// Parses a received pasteboard scrap, runs every lookup on it, and checks that re-encoding
// the parsed flavors gives a scrap that parses to the same names and data.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "rfb_protocol/scrap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rfb_protocol::scrap;
  const std::span input(data, size);

  // The same bytes as a file URL and as a zlib payload of a size the first byte picks.
  (void)path_from_file_url(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)file_url(input);
  if (size > 0) (void)inflate_exact(input.subspan(1), std::uint64_t{data[0]} * 64, "clipboard zlib");

  const auto parsed = parse_scrap(input);
  if (!parsed) return 0;
  if (parsed->size() > kMaxFlavors) std::abort();
  (void)scrap_text(*parsed);
  for (const auto& path : file_paths(*parsed)) {
    if (path.empty() || path[0] != '/') std::abort();
  }

  std::vector<FlavorData> outgoing;
  for (const auto& flavor : *parsed) {
    const std::string_view name = flavor.name ? std::string_view(*flavor.name) : std::string_view();
    outgoing.push_back({name, flavor.data ? std::span<const std::uint8_t>(*flavor.data) : std::span<const std::uint8_t>()});
  }
  const auto again = parse_scrap(encode_scrap(outgoing));
  if (!again || again->size() != parsed->size()) std::abort();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    if ((*again)[i].name != (*parsed)[i].name || (*again)[i].data != (*parsed)[i].data) std::abort();
  }
  return 0;
}
