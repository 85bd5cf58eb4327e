// A recording holds each message after ZGFX; replaying wraps it back into uncompressed
// segments and hands it to a fresh pipeline drawing into the CPU compositor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "rdp_engine/testing/software_compositor.hpp"

namespace rdp_gfx_replay {

struct Replayed {
  rdp_engine::testing::Image output;
  std::uint64_t messages = 0;
  std::uint64_t frames = 0;
  std::uint64_t refused = 0;  // messages the pipeline stopped at; replay goes on as a session does
};

// One message as a multipart segmented block of uncompressed segments.
std::vector<std::uint8_t> as_uncompressed_segments(std::span<const std::uint8_t> message);

std::expected<Replayed, std::string> replay(const std::filesystem::path& recording);

}  // namespace rdp_gfx_replay
