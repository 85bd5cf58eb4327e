// From the endpoint a user typed to an open TCP connection: resolve_host asks the system resolver
// and adds the addresses known from discovery; connect_any races connection attempts and sums up
// why none worked. Both may be abandoned at any wait (cancel the awaiting coroutine): running
// attempts are then aborted and a pending lookup's answer is discarded.
#pragma once

#include "runtime/cancellation.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class BlockingPool;
}

namespace session_core::transport {

using SocketAddress = asio::ip::tcp::endpoint;

// An endpoint's host and port; an IPv6 literal's host is without its brackets.
struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostAndPort&) const = default;
};

// An endpoint text as an engine reads it once, when its session starts: the host and port, or the
// text a lookup of the malformed endpoint fails with. Every later step takes this reading.
using EndpointReading = std::expected<HostAndPort, std::string>;

// "host:port" or "[IPv6]:port" with a decimal port.
EndpointReading split_endpoint(std::string_view endpoint);

// A blocking lookup of a host and port: the addresses, or the resolver's error text.
using ResolveResult = std::expected<std::vector<SocketAddress>, std::string>;
using Resolver = std::function<ResolveResult(const HostAndPort& endpoint)>;

// getaddrinfo(3) of the host and port.
ResolveResult system_resolve(const HostAndPort& endpoint);

using AttemptResult = std::expected<asio::ip::tcp::socket, std::error_code>;
using ConnectAttempt = std::function<asio::awaitable<AttemptResult>(SocketAddress)>;

struct ResolveOptions {
  // Runs on the blocking pool.
  Resolver resolver = system_resolve;
  // A ".local" name without hints is asked again after this pause while the time since the
  // start plus the pause stays under the window.
  std::chrono::milliseconds retry_pause{500};
  std::chrono::milliseconds local_window{15000};
};

struct ConnectOptions {
  ConnectAttempt attempt;  // empty: connect_attempt
  // When every failure of a pass was "host unreachable", the pass repeats after this pause while
  // the time since the start plus the pause stays under the window.
  std::chrono::milliseconds retry_pause{500};
  std::chrono::milliseconds unreachable_window{5000};
};

// The resolver's addresses in its order, then the hints; on failure the hints alone when there
// are any. A malformed endpoint fails as its lookup would, without asking the resolver.
// Duplicates are left for connect_any.
asio::awaitable<std::expected<std::vector<SocketAddress>, error::SessionError>> resolve_host(
    runtime::BlockingPool& pool, EndpointReading endpoint, std::vector<SocketAddress> hints,
    ResolveOptions options = {});

// Sorts and deduplicates the addresses, tries all IPv4 ones at once, then all IPv6 ones; the
// first connection wins and the other attempts are aborted. Each attempt is its own task on the
// awaiting coroutine's executor.
asio::awaitable<std::expected<asio::ip::tcp::socket, error::SessionError>> connect_any(
    std::vector<SocketAddress> addresses, ConnectOptions options = {});

// Told each phase of open_stream as it begins: Resolving, then Connecting.
using PhaseReport = std::function<void(SessionPhase)>;

// The opening every engine makes: resolve_host, connect_any, then TCP_NODELAY on the winner.
// A cancelled token ends any wait with SessionError::cancelled().
asio::awaitable<std::expected<asio::ip::tcp::socket, error::SessionError>> open_stream(
    runtime::CancellationToken cancel, runtime::BlockingPool& pool, EndpointReading endpoint,
    std::vector<SocketAddress> hints, PhaseReport phase);

// A plain TCP connect: no socket options, no time limit of its own.
asio::awaitable<AttemptResult> connect_attempt(SocketAddress address);

// True when the host (trailing dots removed) ends in ".local" in any letter case and is longer
// than ".local" itself.
bool is_local_domain(std::string_view host);

struct AddressFamilies {
  std::vector<SocketAddress> v4;
  std::vector<SocketAddress> v6;
};

// Each list keeps the order of the input.
AddressFamilies split_address_families(std::span<const SocketAddress> addresses);

// What the failed attempts of a pass had in common so far.
struct FailureSummary {
  enum class State : std::uint8_t { Empty, Single, Mixed };
  State state = State::Empty;
  // Set in Single.
  std::optional<error::FailureReason> reason;

  friend bool operator==(const FailureSummary&, const FailureSummary&) = default;
};

void fold_attempt_error(FailureSummary& summary, std::optional<error::FailureReason> reason);

// "192.0.2.7:5900", "[2001:db8::1]:5900".
std::string endpoint_text(const SocketAddress& endpoint);
// "mac.local:5900", "[fe80::1%2]:5900".
std::string endpoint_text(const HostAndPort& endpoint);

// The standard order: IPv4 before IPv6; by address, then port, then flow information and scope.
bool endpoint_less(const SocketAddress& a, const SocketAddress& b);

}  // namespace session_core::transport
