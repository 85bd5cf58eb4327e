// The clipboard of an RDP session, both ways, with delayed rendering: the host's format list
// becomes a promise on the host-clipboard watch and its data arrives only when the application
// asks; the host's requests for ours raise a counter the application answers with its content.
// The protocol library's clipboard callbacks only queue events (ChannelBackend); the session
// thread drains them through the bridge, which talks back through the library (ClipboardLibrary).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/watch.hpp"
#include "session_core/clipboard.hpp"
#include "session_core/error.hpp"

namespace rdp_engine::clipboard {

inline constexpr std::string_view kLogTarget = "rdp_engine::clipboard";

inline constexpr std::uint32_t kUnicodeText = 13;
inline constexpr std::uint32_t kDibV5 = 17;
inline constexpr std::uint32_t kDib = 8;
inline constexpr std::uint32_t kClientPng = 49360;
inline constexpr std::uint32_t kClientRtf = 49361;

// What one answer from the host may carry at all (64 MiB plus 4 KiB), and per kind on receipt.
inline constexpr std::size_t kMaxHostAnswer = 67'112'960;
// Every clipboard message starts with its type, flags and length.
inline constexpr std::size_t kMessageHeader = 8;
inline constexpr std::size_t kMaxHostText = 33'554'432;
inline constexpr std::size_t kMaxPng = 67'108'864;
inline constexpr std::size_t kMaxRtf = 16'777'216;
inline constexpr std::size_t kMaxLocalText = 16'777'216;
inline constexpr std::size_t kMaxHostRequests = 8;
// Most clipboard bytes handed to the library and not yet written to the host.
inline constexpr std::uint64_t kBacklogLimit = 136'314'880;

enum class RdpClipboardFormat : std::uint8_t { Text, Png, Bitmap, Rtf };
std::string_view name(RdpClipboardFormat format);

struct HostFormatSummary {
  bool text = false;
  std::optional<std::pair<RdpClipboardFormat, std::uint32_t>> image;
  std::optional<std::uint32_t> rtf;
  friend bool operator==(const HostFormatSummary&, const HostFormatSummary&) = default;
};

struct HostFormat {
  std::uint32_t id = 0;
  std::string name;
};
HostFormatSummary summarise(std::span<const HostFormat> formats);

namespace event {
struct FormatListRequested {};
struct Ready {};
struct HostFormats {
  HostFormatSummary summary;
};
struct HostRequest {
  std::uint32_t format = 0;
};
struct HostAnswer {
  std::optional<std::vector<std::uint8_t>> bytes;
};
}  // namespace event
using ChannelEvent =
    std::variant<event::FormatListRequested, event::Ready, event::HostFormats, event::HostRequest, event::HostAnswer>;

// The library's callbacks land here and nowhere else.
struct ChannelBackend {
  std::deque<ChannelEvent> events;
};

// One entry of the format list the client announces.
struct ClientFormat {
  std::uint32_t id = 0;
  std::string_view name;  // empty for the predefined formats
  friend bool operator==(const ClientFormat&, const ClientFormat&) = default;
};

// The library's clipboard operations. Each either hands one message to the library, answering its
// length in bytes (header included), or answers the library's refusal text.
class ClipboardLibrary {
 public:
  virtual ~ClipboardLibrary() = default;
  virtual std::expected<std::size_t, std::string> send_capabilities() = 0;
  virtual std::expected<std::size_t, std::string> announce(std::span<const ClientFormat> formats) = 0;
  virtual std::expected<std::size_t, std::string> acknowledge_formats() = 0;
  virtual std::expected<std::size_t, std::string> request(std::uint32_t format) = 0;
  // Bytes, or a failure response without them. The library copies them before it returns.
  virtual std::expected<std::size_t, std::string> answer(std::optional<std::span<const std::uint8_t>> data) = 0;
};

// The library queues a message whole and writes it at the loop's next turn, keeping no count we
// could read; so the room is kept here, from what is handed over and what is seen written.
class ClipboardRoom {
 public:
  std::uint64_t room() const;
  void handed(std::uint64_t bytes);
  void written(std::uint64_t bytes);

 private:
  std::atomic<std::uint64_t> handed_{0};
  std::atomic<std::uint64_t> written_{0};
};

// The clipboard channel while the host has it open.
struct ClipboardLink {
  ClipboardLibrary& library;
  ChannelBackend& backend;
  ClipboardRoom& room;
};

using HostClipboardWatch = runtime::Watch<std::shared_ptr<const session_core::RemoteClipboard>>;
using SessionResult = std::expected<void, session_core::error::SessionError>;

class ClipboardBridge {
 public:
  ClipboardBridge();

  // The receiving ends the session handle gives out.
  HostClipboardWatch::Receiver host_clipboard() { return host_clipboard_.subscribe(); }
  runtime::Watch<std::uint64_t>::Receiver host_requests() { return host_request_count_.subscribe(); }

  // Every operation takes the clipboard channel, or nothing while there is none.
  SessionResult process_events(ClipboardLink* link);
  SessionResult offer_local_flavors(ClipboardLink* link, session_core::ClipboardFlavors flavors);
  SessionResult provide_local_content(ClipboardLink* link, const session_core::ClipboardContent& content);
  SessionResult request_host_content(ClipboardLink* link);
  // The application's offer (the OfferFlavors command).
  SessionResult offer(ClipboardLink* link, session_core::ClipboardFlavors flavors);
  void publish_host_content(session_core::ClipboardContent content);
  void reset();
  // Closes both watches: the session has ended for good.
  void close();

 private:
  SessionResult handle(ClipboardLink& link, ChannelEvent event);
  void store_answer(RdpClipboardFormat kind, std::vector<std::uint8_t> bytes);
  // Step 7: the library call, counted against the room. False when it was refused.
  template <class Call>
  std::expected<bool, session_core::error::SessionError> send(ClipboardLink& link, std::uint64_t bytes, Call call);
  SessionResult refuse_request(ClipboardLink& link);

  std::deque<RdpClipboardFormat> pending_answers_;
  std::deque<std::uint32_t> host_requests_;
  session_core::ClipboardContent collected_;
  HostFormatSummary host_formats_;
  std::optional<session_core::ClipboardFlavors> offered_;
  bool ready_ = false;
  bool offer_deferred_ = false;
  std::optional<session_core::ClipboardFlavors> local_flavors_;
  HostClipboardWatch host_clipboard_;
  runtime::Watch<std::uint64_t> host_request_count_;
};

// One session's bridge, shared by its supervisor between connections and its connection thread.
struct SharedBridge {
  std::mutex mutex;
  ClipboardBridge bridge;
};

// Text as it crosses: the host's UTF-16LE up to its first zero unit, CRLF made LF; ours with LF
// made CRLF and one zero unit at the end.
std::string text_from_host(std::span<const std::uint8_t> utf16);
std::vector<std::uint8_t> text_for_host(std::string_view utf8);

}  // namespace rdp_engine::clipboard
