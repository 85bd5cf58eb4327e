#include "apple_media/reorder.hpp"

#include "apple_media/h264.hpp"
#include "apple_media/hevc.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace apple_media::reorder {

namespace {

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::uint16_t sequence_base(const std::vector<Packet>& packets) {
  std::uint16_t low = 0xFFFF;
  std::uint16_t high = 0;
  for (const auto& p : packets) {
    low = std::min(low, p.sequence);
    high = std::max(high, p.sequence);
  }
  if (high - low <= 32768) return low;
  std::uint16_t base = 0xFFFF;
  for (const auto& p : packets)
    if (p.sequence >= 32768) base = std::min(base, p.sequence);
  return base;
}

std::uint16_t offset_from(std::uint16_t sequence, std::uint16_t base) { return static_cast<std::uint16_t>(sequence - base); }

const Packet& first_in_sequence(const std::vector<Packet>& packets) {
  const std::uint16_t base = sequence_base(packets);
  return *std::min_element(packets.begin(), packets.end(), [&](const Packet& a, const Packet& b) {
    return offset_from(a.sequence, base) < offset_from(b.sequence, base);
  });
}

// The decoding order number of a payload of one of the forms that carry one.
std::optional<std::uint16_t> don_of(std::span<const std::uint8_t> payload, bool h264) {
  if (h264) {
    const auto parsed = h264::parse_payload(payload);
    if (!parsed) return std::nullopt;
    if (const auto* single = std::get_if<h264::Single>(&*parsed)) return single->don;
    if (const auto* fragment = std::get_if<h264::Fragment>(&*parsed)) return fragment->don;
    return std::nullopt;
  }
  const auto parsed = hevc::parse_payload(payload);
  if (!parsed) return std::nullopt;
  return std::visit([](const auto& form) -> std::uint16_t { return form.donl; }, *parsed);
}

// One access unit's depacketising: NAL units under their limits, one open fragment at a time.
class Depacketiser {
 public:
  Depacketiser(const MediaLimits& limits, AccessUnit& unit) : limits_(limits), unit_(unit) {}

  // False when the packet failed in any step.
  bool take(std::span<const std::uint8_t> payload, bool h264) { return h264 ? take_h264(payload) : take_hevc(payload); }

  // A fragment left open at the end is lost.
  bool finish() {
    discard_fragment();
    return !broken_;
  }

 private:
  bool take_h264(std::span<const std::uint8_t> p) {
    if (p.empty()) return false;
    const unsigned type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      if (p.size() < 3) return false;
      discard_fragment();
      std::vector<std::uint8_t> nal{p[0]};
      nal.insert(nal.end(), p.begin() + 3, p.end());
      return add_nal(std::move(nal));
    }
    if (type == 29) {
      if (p.size() < 4) return false;
      return take_fragment((p[1] & 0x80) != 0, (p[1] & 0x40) != 0,
                           {static_cast<std::uint8_t>((p[0] & 0x60) | (p[1] & 0x1F))}, p.subspan(4));
    }
    return false;
  }

  bool take_hevc(std::span<const std::uint8_t> p) {
    if (p.size() < 4) return false;
    const std::uint8_t type = hevc::nal_type(p[0]);
    if (type == 48) {
      discard_fragment();
      auto rest = p.subspan(4);
      while (!rest.empty()) {
        if (rest.size() < 2) return false;
        const std::size_t size = static_cast<std::size_t>(rest[0] << 8 | rest[1]);
        if (size < 2 || size > rest.size() - 2) return false;
        if (!add_nal({rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(size)})) return false;
        rest = rest.subspan(2 + size);
      }
      return true;
    }
    if (type == 49) {
      if (p.size() < 5) return false;
      const std::uint8_t fu = p[2];
      return take_fragment((fu & 0x80) != 0, (fu & 0x40) != 0,
                           {static_cast<std::uint8_t>((p[0] & 0x81) | ((fu << 1) & 0x7E)), p[1]}, p.subspan(5));
    }
    discard_fragment();
    std::vector<std::uint8_t> nal{p[0], p[1]};
    nal.insert(nal.end(), p.begin() + 4, p.end());
    return add_nal(std::move(nal));
  }

  bool take_fragment(bool start, bool end, std::initializer_list<std::uint8_t> header, std::span<const std::uint8_t> body) {
    if (start) {
      discard_fragment();
      fragment_.emplace(header);
    } else if (!fragment_) {
      broken_ = true;
      return true;
    } else if (fragment_->size() + body.size() > limits_.max_access_unit_bytes) {
      discard_fragment();
      return false;
    }
    if (start && header.size() + body.size() > limits_.max_access_unit_bytes) {
      discard_fragment();
      return false;
    }
    fragment_->insert(fragment_->end(), body.begin(), body.end());
    if (end) {
      auto nal = std::move(*fragment_);
      fragment_.reset();
      return add_nal(std::move(nal));
    }
    return true;
  }

  void discard_fragment() {
    if (fragment_) broken_ = true;
    fragment_.reset();
  }

  bool add_nal(std::vector<std::uint8_t> nal) {
    if (unit_.nal_units.size() >= limits_.max_nal_units) return false;
    if (nal.size() > std::numeric_limits<std::uint64_t>::max() - nal_bytes_) return false;
    if (nal_bytes_ + nal.size() > limits_.max_access_unit_bytes) return false;
    nal_bytes_ += nal.size();
    unit_.nal_units.push_back(std::move(nal));
    return true;
  }

  const MediaLimits& limits_;
  AccessUnit& unit_;
  std::optional<std::vector<std::uint8_t>> fragment_;
  bool broken_ = false;
  std::uint64_t nal_bytes_ = 0;
};

bool is_keyframe_nal(const std::vector<std::uint8_t>& nal, bool h264) {
  if (nal.empty()) return false;
  if (h264) return (nal[0] & 0x1F) == 5;
  const std::uint8_t type = hevc::nal_type(nal[0]);
  return type >= 16 && type <= 21;
}

}  // namespace

MediaResult<void> Reorderer::push(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                  std::span<const std::uint8_t> payload, std::uint64_t now) {
  if (payload.size() > limits_.max_rtp_payload) return media_error(MediaErrorKind::limit_exceeded("rtp payload"));
  for (const auto& done : completed_)
    if (done.ssrc == ssrc && done.timestamp == timestamp && age(now, done.at) < completed_ms) return {};

  auto group = std::find_if(groups_.begin(), groups_.end(),
                            [&](const PacketGroup& g) { return g.ssrc == ssrc && g.timestamp == timestamp; });
  if (group == groups_.end()) {
    if (groups_.size() >= limits_.max_pending_groups && !groups_.empty()) evict_one(ssrc);
    groups_.push_back(PacketGroup{.first_arrival = now, .ssrc = ssrc, .timestamp = timestamp});
    group = groups_.end() - 1;
  }
  for (const auto& p : group->packets)
    if (p.sequence == sequence) return {};
  if (group->packets.size() >= limits_.max_packets_per_group)
    return media_error(MediaErrorKind::limit_exceeded("packets per group"));
  if (payload.size() > std::numeric_limits<std::uint64_t>::max() - group->bytes)
    return media_error(MediaErrorKind::overflow("group bytes"));
  if (group->bytes + payload.size() > limits_.max_access_unit_bytes)
    return media_error(MediaErrorKind::limit_exceeded("access unit bytes"));
  // Evicted groups are the oldest held: they give way first.
  while (buffered_bytes_ + payload.size() > max_buffered_bytes && !evicted_.empty()) {
    buffered_bytes_ -= evicted_.front().bytes;
    evicted_.pop_front();
  }
  if (buffered_bytes_ + payload.size() > max_buffered_bytes)
    return media_error(MediaErrorKind::limit_exceeded("buffered bytes"));

  group->bytes += payload.size();
  buffered_bytes_ += payload.size();
  group->marker_seen = group->marker_seen || marker;
  group->packets.push_back(Packet{{payload.begin(), payload.end()}, sequence, marker});
  return {};
}

void Reorderer::evict_one(std::uint32_t ssrc) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i].ssrc == ssrc && (!chosen || groups_[i].first_arrival < groups_[*chosen].first_arrival)) chosen = i;
  if (!chosen) {
    chosen = 0;
    for (std::size_t i = 1; i < groups_.size(); ++i)
      if (groups_[i].first_arrival < groups_[*chosen].first_arrival) chosen = i;
  }
  PacketGroup group = std::move(groups_[*chosen]);
  groups_[*chosen] = std::move(groups_.back());
  groups_.pop_back();
  if (evicted_.size() >= limits_.max_pending_groups && !evicted_.empty()) {
    buffered_bytes_ -= evicted_.front().bytes;
    evicted_.pop_front();
  }
  evicted_.push_back(std::move(group));
}

PacketGroup Reorderer::take_group(std::size_t index) {
  PacketGroup group = std::move(groups_[index]);
  if (index + 1 != groups_.size()) groups_[index] = std::move(groups_.back());
  groups_.pop_back();
  return group;
}

std::optional<std::uint16_t> Reorderer::first_don(const PacketGroup& group) const {
  return don_of(first_in_sequence(group.packets).payload, h264_);
}

std::optional<AccessUnit> Reorderer::pop(std::uint64_t now) {
  if (!evicted_.empty()) {
    PacketGroup group = std::move(evicted_.front());
    evicted_.pop_front();
    buffered_bytes_ -= group.bytes;
    return assemble(std::move(group), now);
  }
  if (groups_.empty()) return std::nullopt;

  std::optional<std::size_t> chosen;
  bool chosen_has_don = false;
  std::uint16_t chosen_key = 0;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const auto& group = groups_[i];
    if (!group.marker_seen || group.packets.empty()) continue;
    const std::uint16_t first = sequence_base(group.packets);
    const SequenceEntry* entry = entry_of(group.ssrc);
    const std::uint16_t expected = entry && entry->valid ? static_cast<std::uint16_t>(entry->last + 1) : first;
    std::uint16_t key = static_cast<std::uint16_t>(first - expected);
    bool has_don = false;
    if (decoding_order_) {
      if (const auto don = first_don(group)) {
        key = static_cast<std::uint16_t>(*don - static_cast<std::uint16_t>(last_don_ + 1));
        has_don = true;
      }
    }
    const bool better = !chosen || (has_don && !chosen_has_don) || (has_don == chosen_has_don && key < chosen_key);
    if (better) {
      chosen = i;
      chosen_has_don = has_don;
      chosen_key = key;
    }
  }
  if (!chosen) {
    for (std::size_t i = 0; i < groups_.size() && !chosen; ++i)
      if (age(now, groups_[i].first_arrival) >= group_timeout_ms) chosen = i;
  }
  if (!chosen) return std::nullopt;
  PacketGroup group = take_group(*chosen);
  buffered_bytes_ -= group.bytes;
  return assemble(std::move(group), now);
}

AccessUnit Reorderer::assemble(PacketGroup group, std::uint64_t now) {
  std::erase_if(completed_, [&](const Completed& c) { return age(now, c.at) >= completed_ms; });
  if (completed_.size() >= max_completed) completed_.erase(completed_.begin());
  completed_.push_back({group.ssrc, group.timestamp, now});

  const std::uint16_t base = group.packets.empty() ? 0 : sequence_base(group.packets);
  std::stable_sort(group.packets.begin(), group.packets.end(), [&](const Packet& a, const Packet& b) {
    return offset_from(a.sequence, base) < offset_from(b.sequence, base);
  });

  SequenceEntry* entry = entry_of(group.ssrc);
  if (!entry) entry = &add_entry(group.ssrc);
  AccessUnit unit{.ssrc = group.ssrc, .timestamp = group.timestamp};
  unit.gap = !group.packets.empty() && entry->valid && static_cast<std::uint16_t>(entry->last + 1) != base;

  bool incomplete = !group.marker_seen;
  for (std::size_t i = 0; i < group.packets.size(); ++i) {
    if (i + 1 < group.packets.size()) {
      if (static_cast<std::uint16_t>(group.packets[i + 1].sequence - group.packets[i].sequence) > 1) incomplete = true;
      if (group.packets[i].marker) incomplete = true;
    }
  }
  Depacketiser depacketiser(limits_, unit);
  for (const auto& packet : group.packets) {
    if (!unit.don) unit.don = don_of(packet.payload, h264_);
    if (!depacketiser.take(packet.payload, h264_)) incomplete = true;
  }
  if (!depacketiser.finish()) incomplete = true;
  unit.incomplete = incomplete;

  // The sequence entry may have moved while the unit grew: look it up again.
  entry = entry_of(group.ssrc);
  if (group.marker_seen && !group.packets.empty()) {
    entry->valid = true;
    entry->last = group.packets.back().sequence;
  } else {
    entry->valid = false;
  }
  if (unit.don) {
    decoding_order_ = true;
    last_don_ = *unit.don;
  }
  unit.keyframe = std::any_of(unit.nal_units.begin(), unit.nal_units.end(),
                              [&](const auto& nal) { return is_keyframe_nal(nal, h264_); });
  return unit;
}

Reorderer::SequenceEntry* Reorderer::entry_of(std::uint32_t ssrc) {
  auto it = std::find_if(sequences_.begin(), sequences_.end(), [&](const SequenceEntry& e) { return e.ssrc == ssrc; });
  return it == sequences_.end() ? nullptr : &*it;
}

Reorderer::SequenceEntry& Reorderer::add_entry(std::uint32_t ssrc) {
  if (sequences_.size() >= max_sequence_entries) sequences_.erase(sequences_.begin());
  sequences_.push_back({.ssrc = ssrc});
  return sequences_.back();
}

void Reorderer::note_sequence(std::uint32_t ssrc, std::uint16_t sequence) {
  if (SequenceEntry* entry = entry_of(ssrc)) {
    if (entry->valid && static_cast<std::uint16_t>(entry->last + 1) == sequence) entry->last = sequence;
    return;
  }
  add_entry(ssrc);
}

void Reorderer::retain_ssrcs(std::span<const std::uint32_t> ssrcs) {
  const auto kept = [&](std::uint32_t ssrc) { return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end(); };
  std::erase_if(groups_, [&](const PacketGroup& g) { return !kept(g.ssrc); });
  std::erase_if(evicted_, [&](const PacketGroup& g) { return !kept(g.ssrc); });
  std::erase_if(sequences_, [&](const SequenceEntry& e) { return !kept(e.ssrc); });
  std::erase_if(completed_, [&](const Completed& c) { return !kept(c.ssrc); });
  buffered_bytes_ = 0;
  for (const auto& g : groups_) buffered_bytes_ += g.bytes;
  for (const auto& g : evicted_) buffered_bytes_ += g.bytes;
}

}  // namespace apple_media::reorder
