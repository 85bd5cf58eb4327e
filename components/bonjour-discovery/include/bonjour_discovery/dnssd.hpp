// The DNS-SD browse for screen-sharing hosts ("_rfb._tcp" in "local") through avahi-daemon. Avahi
// runs its callbacks on the thread of an AvahiThreadedPoll, which takes the place of the system
// callback threads; they hand events to the polling thread through an unbounded queue.
#pragma once

#include <expected>
#include <memory>

#include "bonjour_discovery/source.hpp"

namespace bonjour_discovery::dnssd {

struct AvahiCalls;
struct BrowseContext;

inline constexpr std::size_t kMaxOpenResolves = 512;
// A flood of announcements must not grow the count of announced pairs without end.
inline constexpr std::size_t kMaxAnnouncedInstances = 1024;
inline constexpr std::size_t kMaxTextCharacters = 4096;

class DnsSdBackend final : public DiscoverySource {
 public:
  explicit DnsSdBackend(std::unique_ptr<BrowseContext> context);
  ~DnsSdBackend() override;  // stop
  DnsSdBackend(const DnsSdBackend&) = delete;
  DnsSdBackend& operator=(const DnsSdBackend&) = delete;

  std::expected<std::optional<DiscoveryEvent>, DiscoveryError> poll_event(std::chrono::milliseconds timeout) override;
  void stop() override;
  void wake() override;

 private:
  std::unique_ptr<BrowseContext> context_;
  bool stopped_ = false;
};

// A running browse, or StartFailed with "the Avahi browse failed with status {}".
std::expected<std::unique_ptr<DnsSdBackend>, DiscoveryError> browse();
std::expected<std::unique_ptr<DnsSdBackend>, DiscoveryError> browse_with(const AvahiCalls& calls);

// The part of an instance name before "._rfb._tcp", unescaped: "\." is ".", "\\" is "\", and
// "\DDD" is the byte of that decimal value, as the Avahi name join writes them.
std::string display_name(std::string_view instance);

}  // namespace bonjour_discovery::dnssd
