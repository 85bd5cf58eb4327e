// The incremental, resumable decoder of everything an RFB server sends after ServerInit.
// Each call of next() performs one step on the caller's unconsumed bytes: it needs more
// input, reports progress, or yields one item. It never keeps a reference to those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rfb_protocol/decoder/payload_storage.hpp"
#include "rfb_protocol/decoder/sink.hpp"
#include "rfb_protocol/decoder/workspace.hpp"
#include "rfb_protocol/protocol_error.hpp"
#include "rfb_protocol/types.hpp"

namespace rfb_protocol::decoder {

struct DecoderLimits {
  std::uint64_t max_framebuffer_bytes = 536870912;
  std::uint64_t max_clipboard_bytes = 16777216;
  std::uint64_t max_compressed_payload = 67108864;
  std::uint64_t max_displays = 64;
  std::uint64_t max_media_info_payload = 65536;
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  std::uint32_t max_cursor_dimension = 1024;
  // The pixels the Apple cursor cache may hold in all: four cursors of the largest size, while
  // the usual small ones fill all its entries. A host that churns large cursors under new ids
  // then costs this, not every entry at the largest size.
  std::uint64_t max_apple_cursor_cache_bytes = 16777216;
  std::uint16_t max_rectangles_per_update = 4096;
  // A baseline JPEG has one scan per component, the usual progressive ones ten at most. Each
  // scan costs a pass over the whole image (about 3 ms at 2048 x 2048), so the count bounds the
  // work one Tight JPEG can ask for.
  std::uint32_t max_jpeg_scans = 32;
};

struct DecodeBudget {
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t input_bytes = kUnlimited;
  std::uint64_t output_bytes = kUnlimited;
  std::uint64_t steps = kUnlimited;

  static DecodeBudget unlimited() { return {}; }
};

struct DecodedItem {
  struct UpdateComplete {
    std::uint16_t rectangles = 0;
    bool operator==(const UpdateComplete&) const = default;
  };
  struct Bell {
    bool operator==(const Bell&) const = default;
  };
  struct ServerCutText {
    std::string text;
    bool operator==(const ServerCutText&) const = default;
  };
  struct ExtendedClipboard {
    std::uint32_t flags = 0;
    // Absent when the payload was larger than the clipboard limit and was skipped.
    std::optional<std::vector<std::uint8_t>> payload;
    bool operator==(const ExtendedClipboard&) const = default;
  };
  struct ColourMapIgnored {
    bool operator==(const ColourMapIgnored&) const = default;
  };
  struct AppleRekey {
    std::array<std::uint8_t, 36> bytes{};
    bool operator==(const AppleRekey&) const = default;
  };
  struct MediaInfo {
    std::int32_t encoding = 1010;
    std::vector<std::uint8_t> payload;
    bool operator==(const MediaInfo&) const = default;
  };
  struct AppleEncodingPayload {
    std::int32_t encoding = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const AppleEncodingPayload&) const = default;
  };
  struct AppleMiscStatus {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    bool operator==(const AppleMiscStatus&) const = default;
  };
  struct Scrap {
    std::uint8_t message_type = 0;
    std::uint32_t value = 0;
    std::optional<std::vector<std::uint8_t>> payload;
    bool operator==(const Scrap&) const = default;
  };
  struct FileRequest {
    std::uint32_t value = 0;
    std::string path;
    bool operator==(const FileRequest&) const = default;
  };
  struct FileCopy {
    std::uint16_t value_a = 0;
    std::uint32_t value_b = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const FileCopy&) const = default;
  };

  using Value = std::variant<UpdateComplete, Bell, ServerCutText, ExtendedClipboard, ColourMapIgnored,
                             AppleRekey, MediaInfo, AppleEncodingPayload, AppleMiscStatus, Scrap,
                             FileRequest, FileCopy>;
  Value value;

  bool operator==(const DecodedItem&) const = default;
};

struct DecodeStep {
  struct Item {
    DecodedItem item;
    std::uint64_t consumed = 0;
    bool operator==(const Item&) const = default;
  };
  struct NeedMoreInput {
    std::uint64_t count = 1;
    bool operator==(const NeedMoreInput&) const = default;
  };
  struct BudgetExhausted {
    bool operator==(const BudgetExhausted&) const = default;
  };
  struct Progress {
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    bool operator==(const Progress&) const = default;
  };

  using Value = std::variant<Item, NeedMoreInput, BudgetExhausted, Progress>;
  Value value;

  // Input bytes the caller drops after this step.
  std::uint64_t consumed() const;
  bool operator==(const DecodeStep&) const = default;
};

namespace detail {
struct DecoderCore;
}

class RectangleDispatch;

class Decoder {
 public:
  static std::expected<Decoder, ProtocolError> create(const types::PixelFormat& format, std::uint32_t width,
                                                      std::uint32_t height, const DecoderLimits& limits);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  std::expected<DecodeStep, ProtocolError> next(std::span<const std::uint8_t> input, DecodeSink& sink,
                                                DecodeWorkspace& workspace, DecodeBudget& budget);

  std::uint32_t width() const;
  std::uint32_t height() const;

  // Hands the rectangles that can be decoded apart to `dispatch` (none: every rectangle is
  // decoded in place). The decoder waits for the dispatch before it draws, resizes, yields an
  // item (an update's end among them) or fails itself, so that what the caller sees is what
  // decoding in place gives. The dispatch must outlive its use here. An update goes to the
  // dispatch only when the one before it covered at least `min_update_pixels` (with 0, every
  // update): handing small updates to other threads costs more than decoding them here.
  void set_dispatch(RectangleDispatch* dispatch, std::uint64_t min_update_pixels = 0);

  // File-copy payloads are collected into storage taken from `storage` (none: fresh storage for
  // each). It must outlive its use here.
  void set_payload_storage(PayloadStorage* storage);

 private:
  explicit Decoder(std::unique_ptr<detail::DecoderCore> core);
  std::unique_ptr<detail::DecoderCore> core_;
};

std::string_view name(const DecodeStep& step);

}  // namespace rfb_protocol::decoder
