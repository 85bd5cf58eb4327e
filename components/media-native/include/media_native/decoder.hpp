// The hand-over between the High Performance media path and the decoders behind it. The engine
// sees only these interfaces; each decoder does its work on its own thread, so every call
// returns at once.
#pragma once

#include "apple_media/decode_feedback.hpp"
#include "apple_media/error.hpp"
#include "apple_media/parameter_sets.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media_native {

using MediaError = apple_media::MediaErrorKind;
using ParameterSets = apple_media::ParameterSets;
using DecodeFeedback = apple_media::DecodeFeedback;

enum class VideoCodec : std::uint32_t { Hevc = 0, H264 = 1 };

// The stream group's layout. The media path puts the canvas size in the two middle fields; the
// decoders carry them unchanged and place tile k in band k of height backing_height / tiles.
struct TileLayout {
  std::uint32_t backing_width = 0;
  std::uint32_t backing_height = 0;
  std::uint32_t aux_0 = 0;
  std::uint32_t aux_1 = 0;
  std::uint32_t tiles = 1;

  friend bool operator==(const TileLayout&, const TileLayout&) = default;
};

// One access unit, borrowed for the call: the decoder copies what it keeps.
struct VideoAccessUnit {
  std::span<const std::span<const std::uint8_t>> nal_units;  // each with its header, no start code
  std::optional<std::uint16_t> donl;
  bool idr = false;
  std::uint8_t tile = 0;  // 0 to 7
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;  // stops the decode thread

  // HEVC only; fails with Decoder "incomplete parameter sets" while a set is missing.
  virtual apple_media::MediaResult<void> configure(const ParameterSets& sets) = 0;
  virtual void set_placement(const TileLayout& layout) = 0;
  // A full queue drops the unit and still succeeds.
  virtual apple_media::MediaResult<void> submit(const VideoAccessUnit& unit) = 0;
  virtual std::optional<MediaError> take_error() = 0;
  // Appends what was decoded since the last call, oldest first.
  virtual void drain_feedback(std::vector<DecodeFeedback>& out) = 0;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;

  // One AAC-ELD access unit; its samples go to the session's sound output.
  virtual apple_media::MediaResult<void> decode(std::span<const std::uint8_t> access_unit) = 0;
};

}  // namespace media_native
