// What a discovery back end delivers and what the application hears of it: the events a source
// polls out, the service records the discovery service keeps, the changes it reports to the
// listener, and the source and listener interfaces themselves. Nothing here depends on a back end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace bonjour_discovery {

// One address of a service. The scope is set only on link-local IPv6 addresses.
struct DiscoveredAddress {
  enum class Family : std::uint8_t { V4, V6 };

  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  std::optional<std::uint32_t> scope_id;

  static DiscoveredAddress v4(std::array<std::uint8_t, 4> octets);
  static DiscoveredAddress v6(const std::array<std::uint8_t, 16>& octets,
                              std::optional<std::uint32_t> scope = std::nullopt);
  // Dotted IPv4 or an IPv6 literal, optionally with "%" and a numeric scope.
  static std::optional<DiscoveredAddress> parse(std::string_view text);

  bool is_ipv6_link_local() const;  // fe80::/10
  // Dotted decimal; IPv6 in the RFC 5952 form, then "%" and the scope id when there is one.
  std::string to_text() const;

  friend bool operator==(const DiscoveredAddress& a, const DiscoveredAddress& b) {
    if (a.family != b.family || a.scope_id != b.scope_id) return false;
    const std::size_t n = a.family == Family::V4 ? 4 : 16;
    for (std::size_t i = 0; i < n; ++i) {
      if (a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
  }
};

// A service found or resolved by a back end, with everything known about it, as received.
struct ResolvedService {
  std::string instance;
  std::string name;
  std::string host;  // empty when there is none
  std::vector<DiscoveredAddress> addresses;
  std::optional<std::uint32_t> interface_index;
  std::map<std::string, std::string> txt;
  std::uint16_t port = 0;
  bool rdp = false;  // the LAN scanner's hosts are reached by RDP, the DNS-SD ones by VNC
};

struct Resolved {
  ResolvedService service;
};
struct Removed {
  std::string instance;
};
using DiscoveryEvent = std::variant<Resolved, Removed>;

// A failure of a source, or of starting one.
class DiscoveryError {
 public:
  enum class Kind : std::uint8_t { StartFailed, Stopped, Failure };

  static DiscoveryError start_failed(std::string reason) { return {Kind::StartFailed, std::move(reason)}; }
  static DiscoveryError stopped() { return {Kind::Stopped, {}}; }
  static DiscoveryError failure(std::string reason) { return {Kind::Failure, std::move(reason)}; }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;

 private:
  DiscoveryError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

// "the discovery backend could not be started: {}", "the discovery backend stopped",
// "discovery failure: {}".
std::string to_string(const DiscoveryError& error);

// One entry of a discovery service's table; every text is cleaned and bounded.
struct DiscoveredService {
  std::string instance;  // at most 128 characters; the table's key
  std::string name;      // at most 128 characters; may be empty
  std::string host;      // at most 255 characters; may be empty or end with "."
  std::vector<DiscoveredAddress> addresses;  // at most 16, newest first
  std::optional<std::uint32_t> interface_index;
  std::chrono::steady_clock::time_point first_seen;
  std::chrono::steady_clock::time_point last_seen;
  std::map<std::string, std::string> txt;  // at most 32 entries
  std::uint16_t port = 0;                  // never 0
  bool rdp = false;

  // What the application connects to or shows: "host:port" without the host's trailing dots;
  // without a host the first usable address ("[v6]:port" for IPv6); empty with neither.
  std::string target() const;
  // The host part of target(), without brackets.
  std::string target_host() const;
};

struct Discovered {
  DiscoveredService service;
};
struct Updated {
  DiscoveredService service;
};
struct Gone {
  std::string instance;
};
using DiscoveryChange = std::variant<Discovered, Updated, Gone>;

// A running discovery back end. The discovery service polls it from its own thread only.
class DiscoverySource {
 public:
  virtual ~DiscoverySource() = default;
  // Waits at most about `timeout`. Nothing when no event arrived; `Stopped` after `stop`.
  virtual std::expected<std::optional<DiscoveryEvent>, DiscoveryError> poll_event(
      std::chrono::milliseconds timeout) = 0;
  // Idempotent: a second call changes nothing.
  virtual void stop() = 0;
  // From any thread: the poll under way, or the next one, returns at once, so that a poll may wait
  // long while nothing happens and still see a stop request or a changed setting.
  virtual void wake() = 0;
};

// The application's callback for discovery changes. Called from each service's thread, so it
// must be safe to call from two threads at once, and must not block. The changes are valid only
// during the call.
class DiscoveryListener {
 public:
  virtual ~DiscoveryListener() = default;
  virtual void on_changes(std::span<const DiscoveryChange> changes) = 0;
};

// Removes control characters (U+0000..U+001F, U+007F..U+009F), keeps the first `limit`
// characters (not bytes) and trims Unicode white space at both ends, in that order.
std::string clean_text(std::string_view text, std::size_t limit);

}  // namespace bonjour_discovery

template <>
struct fmt::formatter<bonjour_discovery::DiscoveryError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const bonjour_discovery::DiscoveryError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(bonjour_discovery::to_string(error), ctx);
  }
};
