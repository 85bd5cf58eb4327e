// What a MultiVariant decoder keeps for the whole session: one record per 8x8 tile of the
// framebuffer, the quantization tables, the coefficient cache and the bytes of the payload
// being collected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rfb_protocol::mvs {

inline constexpr std::size_t kMaxTileRecords = 1000000;
inline constexpr std::size_t kCacheEntries = 65000;
inline constexpr std::size_t kCacheEntryBytes = 100;
// Reserved for a payload before its bytes arrive; the rest grows with them.
inline constexpr std::size_t kPayloadReserve = 1 << 20;

struct TileRecord {
  bool has_reference = false;
  bool has_coefficients = false;
  std::uint8_t coded_count = 0;
  std::uint16_t source_x = 0;
  std::uint16_t source_y = 0;
  std::uint32_t stamp = 0;
  std::uint64_t reference = 0;
  std::array<std::uint8_t, 64> coefficient_bytes{};  // luminance, scan order, low bytes
  std::array<std::uint8_t, 2> chroma_bytes{};        // low bytes of the Cb and Cr DC
};

// Three 8x8 blocks of coefficients, each column by column (horizontal frequency x 8 +
// vertical frequency).
struct CoefficientBlock {
  std::array<std::int16_t, 64> y{};
  std::array<std::int16_t, 64> cb{};
  std::array<std::int16_t, 64> cr{};
};

struct QuantizationTables {
  std::array<std::uint16_t, 64> luminance{};
  std::array<std::uint16_t, 64> chrominance{};
};

QuantizationTables initial_quantization();

class CoefficientCache {
 public:
  // Allocates the entries the first time; false when the memory is not there.
  bool ensure();
  void store(const CoefficientBlock& block);
  // The block of entry `index`, or none for an index beyond the cache or an entry never
  // written; a block found becomes the last one used.
  std::optional<CoefficientBlock> load(std::uint64_t index);
  std::optional<std::uint32_t> last_used() const { return last_used_; }
  std::uint32_t cursor() const { return cursor_; }
  bool allocated() const { return entries_ != nullptr; }

 private:
  std::unique_ptr<std::uint8_t[]> entries_;
  std::uint32_t cursor_ = 0;
  std::optional<std::uint32_t> last_used_;
};

struct MultiVariantState {
  std::vector<std::uint8_t> payload;

  std::vector<TileRecord> records;
  std::uint32_t records_width = 0;
  std::uint32_t records_height = 0;
  std::uint32_t tiles_x = 0;

  QuantizationTables quantization = initial_quantization();
  std::uint32_t intra_updates = 0;
  CoefficientCache cache;

  // The bytes held for the session, as a figure for the benchmark's report.
  std::size_t memory_bytes() const {
    return payload.capacity() + records.capacity() * sizeof(TileRecord) +
           (cache.allocated() ? kCacheEntries * kCacheEntryBytes : 0);
  }
};

}  // namespace rfb_protocol::mvs
