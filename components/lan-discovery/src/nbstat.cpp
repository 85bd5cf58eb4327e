#include "lan_discovery/nbstat.hpp"

#include "bonjour_discovery/source.hpp"

namespace lan_discovery {

namespace {
constexpr std::size_t kMinReply = 75;  // one name entry
constexpr std::size_t kEntrySize = 18;
constexpr std::size_t kMaxEntries = 64;
constexpr std::uint8_t kTypeNbstat = 0x21;
}  // namespace

std::array<std::uint8_t, kNbstatQuerySize> nbstat_query(std::uint16_t transaction_id, bool broadcast) {
  std::array<std::uint8_t, kNbstatQuerySize> query{};
  query[0] = static_cast<std::uint8_t>(transaction_id >> 8);
  query[1] = static_cast<std::uint8_t>(transaction_id);
  query[3] = broadcast ? 0x10 : 0x00;
  query[5] = 1;  // QDCOUNT
  query[12] = 0x20;
  // The wildcard name "*" and fifteen 0x00 bytes, each byte as two letters 'A' + nibble.
  query[13] = 'A' + ('*' >> 4);
  query[14] = 'A' + ('*' & 0x0f);
  for (std::size_t i = 15; i < 45; ++i) query[i] = 'A';
  query[45] = 0;
  query[47] = kTypeNbstat;
  query[49] = 0x01;  // IN
  return query;
}

std::string nbstat_name_text(std::span<const std::uint8_t> name_bytes) {
  std::string text;
  for (std::uint8_t byte : name_bytes) {
    if (byte == 0) break;
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xc0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return text;
}

std::optional<NbstatReply> parse_nbstat_reply(std::span<const std::uint8_t> d) {
  if (d.size() < kMinReply) return std::nullopt;
  if ((d[2] & 0x80) == 0) return std::nullopt;
  if (d[6] == 0 && d[7] == 0) return std::nullopt;

  std::size_t pos = 12;
  for (;;) {
    if (pos >= d.size()) return std::nullopt;
    const std::uint8_t length = d[pos];
    if (length == 0) {
      pos += 1;
      break;
    }
    if (length >= 0xc0) {
      pos += 2;
      break;
    }
    pos += std::size_t{length} + 1;
  }
  if (pos >= d.size()) return std::nullopt;
  if (d.size() - pos < 2 || d[pos] != 0x00 || d[pos + 1] != kTypeNbstat) return std::nullopt;
  const std::size_t num_names_at = pos + 10;
  if (num_names_at >= d.size()) return std::nullopt;
  const std::size_t entries = std::min<std::size_t>(d[num_names_at], kMaxEntries);

  NbstatReply reply;
  reply.transaction_id = static_cast<std::uint16_t>((d[0] << 8) | d[1]);
  std::optional<std::string> name;
  std::size_t entry = num_names_at + 1;
  for (std::size_t i = 0; i < entries; ++i, entry += kEntrySize) {
    if (entry + kEntrySize > d.size()) return std::nullopt;
    if (d[entry + 15] != 0x00) continue;
    std::string text = bonjour_discovery::clean_text(nbstat_name_text(d.subspan(entry, 15)), kNbstatNameLimit);
    if (text.empty()) continue;
    const bool group = (d[entry + 16] & 0x80) != 0;
    auto& slot = group ? reply.workgroup : name;
    if (!slot) slot = std::move(text);
  }
  if (!name) return std::nullopt;
  reply.name = std::move(*name);
  return reply;
}

}  // namespace lan_discovery
