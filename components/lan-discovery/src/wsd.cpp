#include "lan_discovery/wsd.hpp"

#include <fmt/format.h>

#include "bonjour_discovery/text.hpp"

namespace lan_discovery::wsd {

namespace {

constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";

std::string_view local_part(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The tag name ends at the first white-space character or '/'.
std::string_view tag_name(std::string_view tag) {
  for (const auto& cp : bonjour_discovery::decode_utf8(tag)) {
    if (cp.value == '/' || bonjour_discovery::is_white_space(cp.value)) return tag.substr(0, cp.begin);
  }
  return tag;
}

}  // namespace

std::string message_id(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", b[i]);
  }
  return text;
}

std::string probe_message(std::string_view id) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"{}\" xmlns:wsa=\"{}\" xmlns:wsd=\"{}\">"
      "<soap:Header>"
      "<wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
      "<wsa:Action>{}/Probe</wsa:Action>"
      "<wsa:MessageID>urn:uuid:{}</wsa:MessageID>"
      "</soap:Header>"
      "<soap:Body><wsd:Probe/></soap:Body>"
      "</soap:Envelope>",
      kSoap, kAddressing, kDiscovery, kDiscovery, id);
}

std::optional<FoundElement> find_element(std::string_view text, std::size_t from, std::string_view wanted) {
  std::size_t pos = from;
  while (pos < text.size()) {
    const auto open = text.find('<', pos);
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = text.substr(open + 1, close - open - 1);
    const std::string_view name = tag_name(tag);
    if (local_part(name) != wanted) {
      pos = close + 1;
      continue;
    }
    if (!tag.empty() && tag.back() == '/') return FoundElement{{}, close + 1};
    const std::string closing = fmt::format("</{}>", name);
    const auto end = text.find(closing, close + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return FoundElement{text.substr(close + 1, end - close - 1), end + closing.size()};
  }
  return std::nullopt;
}

std::vector<ProbeMatch> parse_probe_matches(std::string_view text) {
  std::vector<ProbeMatch> matches;
  std::size_t pos = 0;
  while (auto match = find_element(text, pos, "ProbeMatch")) {
    ProbeMatch record;
    if (auto types = find_element(match->content, 0, "Types")) {
      for (auto piece : bonjour_discovery::split_white_space(types->content)) {
        if (local_part(piece) == "Computer") record.is_computer = true;
      }
    }
    matches.push_back(record);
    pos = match->end;
  }
  return matches;
}

}  // namespace lan_discovery::wsd
