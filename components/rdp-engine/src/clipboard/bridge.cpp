/*
 * Keeps the local clipboard and the host's in step over one channel: flavors are announced first,
 * and contents follow only on request. process_events drains the events queued on a link, and
 * handle turns each into a state change, a reply or both. Local calls work on the same state, and
 * what they announce waits until Ready has been handled. Every outgoing message passes through
 * send, which holds it to the room left in the backlog. Host answers gather in collected_ and are
 * published together once the last awaited one is in.
 */
#include "rdp_engine/clipboard/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "rdp_engine/dib/dib.hpp"

namespace rdp_engine::clipboard {

using session_core::ClipboardContent;
using session_core::ClipboardFlavors;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast is needed because std::tolower is undefined for negative values other than
           // EOF, which a plain char above 0x7F may become.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string describe(ClipboardFlavors f) {
  return fmt::format("text={} png={} tiff={} rtf={}", f.text, f.png, f.tiff, f.rtf);
}

// A format list message: header, then per format its id and its NUL-ended UTF-16 name.
std::size_t list_length(std::span<const ClientFormat> formats) {
  std::size_t length = 8;
  // An unnamed format still takes 6 bytes, 4 for the id and 2 for the lone NUL. Offering just an
  // image gives 8 + 12 for "PNG" + 6 for kDibV5 = 26.
  for (const auto& f : formats) length += 4 + 2 * (f.name.size() + 1);
  return length;
}

// The content's own bytes where they cross unchanged, else bytes made from them.
using LocalBytes = std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>>;

std::span<const std::uint8_t> view(const LocalBytes& bytes) {
  return std::visit([](const auto& b) { return std::span<const std::uint8_t>(b); }, bytes);
}

// Gives nullopt when the flavor is absent, past its limit or cannot be converted, and the caller
// then answers with a failure. A span result points into `content`, which must outlive it.
std::optional<LocalBytes> local_data(std::uint32_t id, const ClipboardContent& content) {
  switch (id) {
    case kUnicodeText:
      if (content.text && content.text->size() <= kMaxLocalText) return text_for_host(*content.text);
      return std::nullopt;
    case kClientPng:
      if (content.png && content.png->size() <= kMaxPng) return std::span<const std::uint8_t>(*content.png);
      return std::nullopt;
    case kDibV5:
      if (!content.png || content.png->size() > kMaxPng) return std::nullopt;
      if (auto dib = dib::png_to_dib(*content.png)) return std::move(*dib);
      return std::nullopt;
    case kClientRtf:
      if (content.rtf && content.rtf->size() <= kMaxRtf) return std::span<const std::uint8_t>(*content.rtf);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// One png flavor stands behind two ids, because offer_local_flavors announces both for it. kDib is
// not announced, so a request for it is refused.
bool offered_for(std::uint32_t id, ClipboardFlavors offered) {
  return (id == kUnicodeText && offered.text) || ((id == kDibV5 || id == kClientPng) && offered.png) ||
         (id == kClientRtf && offered.rtf);
}

}  // namespace

std::string_view name(RdpClipboardFormat format) {
  switch (format) {
    case RdpClipboardFormat::Text: return "Text";
    case RdpClipboardFormat::Png: return "Png";
    case RdpClipboardFormat::Bitmap: return "Bitmap";
    case RdpClipboardFormat::Rtf: return "Rtf";
  }
  return "Text";
}

// Picks at most one image format, so an image is fetched once: a format named PNG in any letter
// case, else kDibV5, else kDib.
HostFormatSummary summarise(std::span<const HostFormat> formats) {
  HostFormatSummary summary;
  const auto named = [&](std::string_view wanted) {
    return std::find_if(formats.begin(), formats.end(), [&](const HostFormat& f) { return same_name(f.name, wanted); });
  };
  const auto with_id = [&](std::uint32_t id) {
    return std::any_of(formats.begin(), formats.end(), [&](const HostFormat& f) { return f.id == id; });
  };
  // The id is taken from the host's list because a registered format's number is chosen by the
  // side that announces it.
  if (auto png = named("png"); png != formats.end()) {
    summary.image = std::pair{RdpClipboardFormat::Png, png->id};
  } else if (with_id(kDibV5)) {
    summary.image = std::pair{RdpClipboardFormat::Bitmap, kDibV5};
  } else if (with_id(kDib)) {
    summary.image = std::pair{RdpClipboardFormat::Bitmap, kDib};
  }
  summary.text = with_id(kUnicodeText);
  if (auto rtf = named("rich text format"); rtf != formats.end()) summary.rtf = rtf->id;
  return summary;
}

// With 500 bytes handed over and 200 written, 300 are waiting and the room is kBacklogLimit less
// 300. The cap on `written` and the test against the limit keep both unsigned subtractions from
// wrapping.
std::uint64_t ClipboardRoom::room() const {
  const std::uint64_t handed = handed_.load();
  const std::uint64_t written = std::min(written_.load(), handed);
  const std::uint64_t waiting = handed - written;
  return waiting >= kBacklogLimit ? 0 : kBacklogLimit - waiting;
}

void ClipboardRoom::handed(std::uint64_t bytes) { handed_ += bytes; }

void ClipboardRoom::written(std::uint64_t bytes) { written_ += bytes; }

ClipboardBridge::ClipboardBridge() : host_clipboard_(nullptr), host_request_count_(0) {}

// Tells two failures apart: too little room is an error that callers pass up, while a call the
// library refuses is logged and gives false. `bytes` is only the size checked beforehand; the
// backlog grows by the size the call reports, which is 0 for an empty format list.
template <class Call>
std::expected<bool, SessionError> ClipboardBridge::send(ClipboardLink& link, std::uint64_t bytes, Call call) {
  if (bytes > link.room.room())
    return std::unexpected(SessionError(SessionErrorKind::InputBackpressure,
                                        "the host stopped reading; the clipboard backlog is full"));
  const std::expected<std::size_t, std::string> sent = call();
  if (!sent) {
    logging::debug(kLogTarget, "clipboard channel call refused", {{"error", sent.error()}});
    return false;
  }
  link.room.handed(*sent);
  return true;
}

SessionResult ClipboardBridge::refuse_request(ClipboardLink& link) {
  auto sent = send(link, kMessageHeader, [&] { return link.library.answer(std::nullopt); });
  if (!sent) return std::unexpected(sent.error());
  return {};
}

SessionResult ClipboardBridge::process_events(ClipboardLink* link) {
  if (!link) return {};
  while (!link->backend.events.empty()) {
    // The event leaves the queue before it is handled, so an error loses that one event and keeps
    // the later ones for the next call.
    ChannelEvent next = std::move(link->backend.events.front());
    link->backend.events.pop_front();
    if (auto handled = handle(*link, std::move(next)); !handled) return handled;
  }
  return {};
}

SessionResult ClipboardBridge::handle(ClipboardLink& link, ChannelEvent next) {
  if (std::holds_alternative<event::FormatListRequested>(next)) {
    offer_deferred_ = false;
    return offer_local_flavors(&link, local_flavors_.value_or(ClipboardFlavors{}));
  }
  if (std::holds_alternative<event::Ready>(next)) {
    logging::debug(kLogTarget, "clipboard channel ready");
    const bool deferred = std::exchange(offer_deferred_, false);
    ready_ = true;
    auto sent = send(link, 64, [&] { return link.library.send_capabilities(); });
    if (!sent) return std::unexpected(sent.error());
    if (deferred) return offer_local_flavors(&link, local_flavors_.value_or(ClipboardFlavors{}));
    return {};
  }
  if (auto* formats = std::get_if<event::HostFormats>(&next)) {
    // The host's clipboard has replaced ours, so a later format list request must not offer the
    // old local flavors again.
    local_flavors_.reset();
    offer_deferred_ = false;
    host_formats_ = formats->summary;
    auto sent = send(link, kMessageHeader, [&] { return link.library.acknowledge_formats(); });
    if (!sent) return std::unexpected(sent.error());
    const ClipboardFlavors promised{host_formats_.text, host_formats_.image.has_value(), false,
                                    host_formats_.rtf.has_value()};
    logging::debug(kLogTarget, "the host's clipboard changed", {{"promised", describe(promised)}});
    // A list with no usable format publishes nothing, and the previous record stays in place.
    if (promised.text || promised.png || promised.rtf) {
      auto record = std::make_shared<session_core::RemoteClipboard>();
      record->flavors = promised;
      host_clipboard_.send_replace(std::move(record));
    }
    return {};
  }
  if (auto* request = std::get_if<event::HostRequest>(&next)) {
    // Only flavors in the last list the library accepted are served. A request that passes waits
    // for provide_local_content; one that does not, or that finds the queue full, is refused at
    // once.
    if (offered_ && offered_for(request->format, *offered_) && host_requests_.size() < kMaxHostRequests) {
      host_requests_.push_back(request->format);
      host_request_count_.send_modify([](std::uint64_t& count) { ++count; });
      return {};
    }
    logging::debug(kLogTarget, "host clipboard request refused", {{"format", request->format}});
    return refuse_request(link);
  }
  auto& answer = std::get<event::HostAnswer>(next);
  if (pending_answers_.empty()) {
    logging::debug(kLogTarget, "an unrequested clipboard answer from the host dropped");
    return {};
  }
  // An answer names no format, so it is matched with the oldest open request. One that arrives
  // without bytes still has to be taken off, or later answers would get the wrong kind.
  const RdpClipboardFormat kind = pending_answers_.front();
  pending_answers_.pop_front();
  if (answer.bytes) store_answer(kind, std::move(*answer.bytes));
  if (pending_answers_.empty()) publish_host_content(std::exchange(collected_, ClipboardContent{}));
  return {};
}

void ClipboardBridge::store_answer(RdpClipboardFormat kind, std::vector<std::uint8_t> bytes) {
  const std::size_t limit = kind == RdpClipboardFormat::Text  ? kMaxHostText
                            : kind == RdpClipboardFormat::Png ? kMaxPng
                            : kind == RdpClipboardFormat::Rtf ? kMaxRtf
                                                              : kMaxHostAnswer;
  if (bytes.size() > limit) {
    logging::debug(kLogTarget, "host clipboard answer past the limit dropped", {{"flavor", name(kind)}});
    return;
  }
  switch (kind) {
    case RdpClipboardFormat::Text:
      collected_.text = text_from_host(bytes);
      break;
    case RdpClipboardFormat::Png:
      collected_.png = std::move(bytes);
      break;
    case RdpClipboardFormat::Bitmap:
      collected_.png = dib::dib_to_png(bytes);
      break;
    // Trailing NULs are not part of the RTF text: bytes ending in 7D 00 00 are stored ending in
    // 7D.
    case RdpClipboardFormat::Rtf:
      while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
      collected_.rtf = std::move(bytes);
      break;
  }
}

SessionResult ClipboardBridge::offer_local_flavors(ClipboardLink* link, ClipboardFlavors flavors) {
  if (!link) return {};
  std::vector<ClientFormat> formats;
  if (flavors.text) formats.push_back({kUnicodeText, {}});
  if (flavors.png) {
    formats.push_back({kClientPng, "PNG"});
    formats.push_back({kDibV5, {}});
  }
  if (flavors.rtf) formats.push_back({kClientRtf, "Rich Text Format"});
  auto sent = send(*link, list_length(formats), [&] { return link->library.announce(formats); });
  if (!sent) return std::unexpected(sent.error());
  if (*sent) {
    logging::debug(kLogTarget, "local clipboard offered to the host", {{"flavors", describe(flavors)}});
    // Changed only once the library takes the list, since handle checks host requests against it.
    offered_ = flavors;
  }
  return {};
}

SessionResult ClipboardBridge::offer(ClipboardLink* link, ClipboardFlavors flavors) {
  local_flavors_ = flavors;
  if (ready_) {
    if (auto offered = offer_local_flavors(link, flavors); !offered) return offered;
  } else if (offered_) {
    offer_deferred_ = true;
  }
  return process_events(link);
}

// With no host request waiting, this announces the content's flavors as offer does. Otherwise the
// content answers each waiting request, oldest first, and the requests are dropped unanswered if
// there is no link.
SessionResult ClipboardBridge::provide_local_content(ClipboardLink* link, const ClipboardContent& content) {
  if (host_requests_.empty()) {
    local_flavors_ = content.flavors();
    if (ready_) {
      if (auto offered = offer_local_flavors(link, *local_flavors_); !offered) return offered;
    } else if (offered_) {
      offer_deferred_ = true;
    }
    return process_events(link);
  }
  while (!host_requests_.empty()) {
    const std::uint32_t id = host_requests_.front();
    host_requests_.pop_front();
    if (!link) continue;
    const auto data = local_data(id, content);
    std::optional<std::span<const std::uint8_t>> bytes;
    if (data) bytes = view(*data);
    if (bytes) {
      const std::uint64_t n = bytes->size();
      // A payload that may not fit becomes a failure answer, because send would return an error
      // and end the loop. For n = 3,200,000 the room needed is 3,200,000 + 100,000 + 4,096 =
      // 3,304,096.
      if (n + n / 32 + 4096 > link->room.room()) bytes.reset();
    }
    const std::uint64_t length = kMessageHeader + (bytes ? bytes->size() : 0);
    auto sent = send(*link, length, [&] { return link->library.answer(bytes); });
    if (!sent) return std::unexpected(sent.error());
  }
  return process_events(link);
}

SessionResult ClipboardBridge::request_host_content(ClipboardLink* link) {
  if (!pending_answers_.empty()) return {};
  if (!ready_ || !link) {
    // An empty record marked complete ends the fetch, so a reader waiting for content is not left
    // hanging.
    publish_host_content({});
    return process_events(link);
  }
  std::vector<std::pair<RdpClipboardFormat, std::uint32_t>> wanted;
  if (host_formats_.text) wanted.emplace_back(RdpClipboardFormat::Text, kUnicodeText);
  if (host_formats_.image) wanted.push_back(*host_formats_.image);
  if (host_formats_.rtf) wanted.emplace_back(RdpClipboardFormat::Rtf, *host_formats_.rtf);
  for (const auto& [kind, id] : wanted) {
    auto sent = send(*link, kMessageHeader + 4, [&, id = id] { return link->library.request(id); });
    if (!sent) return std::unexpected(sent.error());
    // Only accepted requests are awaited; counting a refused one would misalign later answers and
    // hold back publishing.
    if (*sent) pending_answers_.push_back(kind);
  }
  if (pending_answers_.empty()) publish_host_content({});
  return process_events(link);
}

void ClipboardBridge::publish_host_content(ClipboardContent content) {
  auto record = std::make_shared<session_core::RemoteClipboard>();
  record->content = std::move(content);
  record->complete = true;
  host_clipboard_.send_replace(std::move(record));
}

// Goes back to the state before Ready, first ending an open fetch with an empty record.
// local_flavors_ is kept, so the next FormatListRequested offers it again.
void ClipboardBridge::reset() {
  if (!pending_answers_.empty()) publish_host_content({});
  pending_answers_.clear();
  collected_ = {};
  host_requests_.clear();
  host_formats_ = {};
  offered_.reset();
  ready_ = false;
  offer_deferred_ = false;
}

void ClipboardBridge::close() {
  host_clipboard_.close();
  host_request_count_.close();
}

}  // namespace rdp_engine::clipboard
