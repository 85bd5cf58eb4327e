// The video reorder buffer: packets grouped per (SSRC, grouping timestamp), released in stream
// order when complete or too old, and depacketised into access units.
#pragma once

#include "apple_media/error.hpp"
#include "apple_media/limits.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace apple_media::reorder {

struct Packet {
  std::vector<std::uint8_t> payload;
  std::uint16_t sequence = 0;
  bool marker = false;
};

struct PacketGroup {
  std::vector<Packet> packets{};  // arrival order
  std::uint64_t first_arrival = 0;
  std::uint64_t bytes = 0;
  std::uint32_t ssrc = 0;
  std::uint32_t timestamp = 0;
  bool marker_seen = false;
};

struct AccessUnit {
  std::vector<std::vector<std::uint8_t>> nal_units{};  // each from its header, decoding order
  std::optional<std::uint16_t> don{};
  std::uint32_t ssrc = 0;
  std::uint32_t timestamp = 0;
  bool keyframe = false;
  bool incomplete = false;
  bool gap = false;  // packets were lost since this SSRC's previous unit
};

class Reorderer {
 public:
  // Payload bytes held across open and evicted groups, whatever the per-group limits allow.
  static constexpr std::uint64_t max_buffered_bytes = 32u << 20;
  static constexpr std::size_t max_sequence_entries = 64;
  static constexpr std::size_t max_completed = 512;
  static constexpr std::uint64_t completed_ms = 2000;
  static constexpr std::uint64_t group_timeout_ms = 200;

  Reorderer(const MediaLimits& limits, bool h264) : limits_(limits), h264_(h264) {}

  // A refused packet is simply lost; its unit comes out incomplete.
  MediaResult<void> push(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                         std::span<const std::uint8_t> payload, std::uint64_t now);
  std::optional<AccessUnit> pop(std::uint64_t now);
  // A packet of this SSRC consumed outside the buffer, so that it is not taken for a loss.
  void note_sequence(std::uint32_t ssrc, std::uint16_t sequence);
  // Keeps only what belongs to these SSRCs; an empty list empties the buffer.
  void retain_ssrcs(std::span<const std::uint32_t> ssrcs);

  std::uint64_t buffered_bytes() const { return buffered_bytes_; }
  std::size_t open_groups() const { return groups_.size(); }
  std::size_t evicted_groups() const { return evicted_.size(); }

 private:
  struct SequenceEntry {
    bool valid = false;
    std::uint16_t last = 0;
    std::uint32_t ssrc = 0;
  };
  struct Completed {
    std::uint32_t ssrc = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t at = 0;
  };

  AccessUnit assemble(PacketGroup group, std::uint64_t now);
  SequenceEntry* entry_of(std::uint32_t ssrc);
  SequenceEntry& add_entry(std::uint32_t ssrc);
  std::optional<std::uint16_t> first_don(const PacketGroup& group) const;
  void evict_one(std::uint32_t ssrc);
  PacketGroup take_group(std::size_t index);

  std::vector<PacketGroup> groups_;
  std::deque<PacketGroup> evicted_;
  std::vector<SequenceEntry> sequences_;
  std::vector<Completed> completed_;
  MediaLimits limits_;
  bool decoding_order_ = false;
  std::uint16_t last_don_ = 0;
  bool h264_;
  std::uint64_t buffered_bytes_ = 0;
};

}  // namespace apple_media::reorder
