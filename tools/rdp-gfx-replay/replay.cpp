#include "replay.hpp"

#include <algorithm>

#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/egfx/tile_codecs.hpp"
#include "rdp_engine/gfx_dump/reader.hpp"

namespace rdp_gfx_replay {
namespace {

constexpr std::size_t kSegment = 65535;

void put_u32(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> as_uncompressed_segments(std::span<const std::uint8_t> message) {
  const std::size_t count = (message.size() + kSegment - 1) / kSegment;
  std::vector<std::uint8_t> out{0xE1, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  out.reserve(7 + message.size() + count * 5);
  put_u32(out, message.size());
  for (std::size_t at = 0; at < message.size(); at += kSegment) {
    const std::size_t size = std::min(kSegment, message.size() - at);
    put_u32(out, size + 1);
    out.push_back(0x04);  // RDP8 bulk data, not compressed
    out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
               message.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return out;
}

std::expected<Replayed, std::string> replay(const std::filesystem::path& recording) {
  auto reader = rdp_engine::gfx_dump::GfxRecordingReader::open(recording);
  if (!reader) return std::unexpected(reader.error().text);
  auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
  const auto* compositor = owned.get();
  const auto shared = velmarquin::gfx::share_compositor(std::move(owned));
  rdp_engine::egfx::GraphicsPipeline pipeline(shared, rdp_engine::egfx::make_tile_codecs());
  pipeline.start();
  Replayed replayed;
  for (;;) {
    auto next = reader->next();
    if (!next) return std::unexpected(next.error().text);
    if (!*next) break;
    ++replayed.messages;
    auto processed = pipeline.process(as_uncompressed_segments(**next));
    if (!processed) {
      if (processed.error().kind == rdp_engine::egfx::PipelineError::Kind::Zgfx)
        return std::unexpected(rdp_engine::egfx::to_string(processed.error()));
      ++replayed.refused;
    }
  }
  pipeline.close();
  auto guard = shared->lock();
  if (!guard) return std::unexpected(std::string("the compositor failed during the replay"));
  replayed.output = compositor->output();
  replayed.frames = compositor->frames();
  return replayed;
}

}  // namespace rdp_gfx_replay
