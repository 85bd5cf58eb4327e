#include "sessions/panel_texts.hpp"

#include <fmt/format.h>

#include <limits>

#include "vnc_engine/session/snapshot.hpp"

namespace velmarquin::app {

using vnc_engine::transfer::TransferDirection;
using vnc_engine::transfer::TransferEntry;

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

TransferRow transfer_row(const TransferEntry& entry) {
  const std::string_view word = entry.direction == TransferDirection::FromServer ? "Receiving" : "Sending";
  TransferRow row;
  switch (entry.state) {
    case TransferEntry::State::Queued:
      row.status = fmt::format("{}\u2026", word);
      break;
    case TransferEntry::State::Running:
      row.status = fmt::format("{} {} of {}", word, format_size(entry.done_bytes), format_size(entry.total_bytes));
      break;
    case TransferEntry::State::Done:
      row.status = entry.message ? fmt::format("Done, as {}", *entry.message) : std::string("Done");
      break;
    case TransferEntry::State::Cancelled:
      row.status = "Cancelled";
      break;
    case TransferEntry::State::Failed:
      row.status = fmt::format("Failed ({})", entry.message.value_or(""));
      break;
  }
  row.name = entry.name;
  constexpr auto kMaxId = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  row.id = static_cast<std::int32_t>(entry.id > kMaxId ? kMaxId : entry.id);
  row.progress = entry.total_bytes == 0
                     ? 0.0F
                     : static_cast<float>(static_cast<double>(entry.done_bytes) / static_cast<double>(entry.total_bytes));
  row.active = entry.state == TransferEntry::State::Queued || entry.state == TransferEntry::State::Running;
  return row;
}

std::string format_fingerprint(const std::array<std::uint8_t, 32>& bytes) {
  std::string text;
  text.reserve(79);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 2 == 0) text.push_back(' ');
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

}  // namespace velmarquin::app
