// ClientInit, ServerInit with Apple's prefix and console-session record, the console-session
// choice, and the first client messages.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "logging/log.hpp"
#include "rfb_protocol/client.hpp"
#include "rfb_protocol/utf8.hpp"
#include "stages.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace vnc_engine::session::negotiate {

namespace {

using rfb_protocol::ProtocolError;
using rfb_protocol::types::AppleSessionRecord;
using session_core::SecurityKind;
using session_core::SessionPhase;
using session_core::error::SessionErrorKind;

constexpr std::string_view kProductName = "Velmarquin";
// Compared with the declared length before the acknowledgement body is allocated, so the server
// cannot choose the size of that buffer freely.
constexpr std::size_t kMaxSessionAckBytes = 1024;
constexpr int kMaxSessionChoices = 8;
// The last value does not fit a positive int32, so the cast keeps its 32-bit pattern as a negative
// number.
constexpr std::array<std::int32_t, 11> kPseudoEncodings = {
    1104, -239, 1100, -232, 1102, 1103, 1105, 1101, -223, -224, static_cast<std::int32_t>(0xC0A1E5CE)};

std::string allowed_text(std::uint32_t allowed) { return fmt::format("{:#x}", allowed); }

// Turns the record's bit mask into one flag for each mode number, the index that wait_for_choice
// uses. The fourth flag has no bit of its own and is the inverse of bit 2: allowed = 5 gives
// {true, false, true, true}, allowed = 2 gives {false, true, false, false}.
session_core::SessionChoicePrompt choice_prompt(const AppleSessionRecord& record, bool previously_refused) {
  session_core::SessionChoicePrompt prompt;
  prompt.console_user = record.console_user;
  prompt.allowed = {(record.allowed & 1) != 0, (record.allowed & 2) != 0, (record.allowed & 4) != 0,
                    (record.allowed & 2) == 0};
  prompt.previously_refused = previously_refused;
  return prompt;
}

// Waits for a SessionChoice the record allows; everything else is dropped.
asio::awaitable<Result<AppleSessionMode>> wait_for_choice(Handshake& h, const session_core::SessionChoicePrompt& prompt) {
  // The wait has no time limit here, unlike the reads and writes around it, because a person has
  // to answer. It ends on a permitted choice, a Disconnect, the token, or a receive that yields
  // nothing, and the last three all count as cancelled.
  for (;;) {
    auto received = co_await runtime::race(h.token, h.commands.receive());
    if (!received || !*received) co_return std::unexpected(SessionError::cancelled());
    Command& command = **received;
    if (std::holds_alternative<command::Disconnect>(command)) co_return std::unexpected(SessionError::cancelled());
    if (const auto* choice = std::get_if<command::SessionChoice>(&command)) {
      const auto number = static_cast<std::size_t>(choice->mode);
      // The range test must come first, as the mode number indexes the array directly.
      if (number < prompt.allowed.size() && prompt.allowed[number]) co_return choice->mode;
    }
  }
}

asio::awaitable<Result<void>> choose_console_session(Handshake& h, AppleSessionRecord record) {
  bool previously_refused = false;
  // Each round is one prompt, one request and one acknowledgement. A refusal starts the next
  // round, and after eight refusals the handshake fails instead of asking forever.
  for (int attempt = 0; attempt < kMaxSessionChoices; ++attempt) {
    logging::info(detail::kTarget, "waiting for session choice",
                  {{"console_user", record.console_user}, {"previously_refused", previously_refused}});
    // Built anew in each round, since a refusal may have replaced the record and with it the
    // permitted modes.
    const auto prompt = choice_prompt(record, previously_refused);
    publish_choice_prompt(h.publisher, SessionPhase::SelectingSession, prompt);
    auto mode = co_await wait_for_choice(h, prompt);
    if (!mode) co_return std::unexpected(std::move(mode.error()));
    // Withdraws the prompt before the request goes out, so the snapshot offers no choice while the
    // server's answer is pending.
    publish_choice_prompt(h.publisher, SessionPhase::SelectingSession, std::nullopt);
    logging::debug(detail::kTarget, "session choice sent", {{"choice", vnc_engine::name(*mode)}});

    const auto request = rfb_protocol::types::session_select_message(static_cast<std::uint8_t>(*mode), local_host_name());
    if (auto wrote = co_await write_all_or_cancel(h.stream, request, h.token, h.config.handshake_silence); !wrote) co_return std::unexpected(wrote.error());
    std::array<std::uint8_t, 2> length_bytes{};
    if (auto read = co_await read_exact_or_cancel(h.stream, length_bytes, h.token, h.config.handshake_silence); !read) {
      co_return std::unexpected(read.error());
    }
    // The length is big-endian: the bytes 0x01 0x02 give 258. Two bytes can declare up to 65535,
    // hence the limit check before the allocation.
    const std::size_t length = static_cast<std::size_t>((length_bytes[0] << 8) | length_bytes[1]);
    if (length > kMaxSessionAckBytes) {
      co_return std::unexpected(
          SessionError(SessionErrorKind::Protocol, "Apple session select acknowledgement exceeds the configured limit"));
    }
    // A length of 0 makes an empty body, which still goes to the parser; whether that counts as
    // accepted is decided there.
    std::vector<std::uint8_t> body(length);
    if (auto read = co_await read_exact_or_cancel(h.stream, body, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());
    auto ack = rfb_protocol::types::parse_session_select_ack(body);
    if (!ack) co_return std::unexpected(detail::from_protocol(ack.error()));
    logging::debug(detail::kTarget, "session select acknowledged",
                   {{"length", length},
                    {"silent", ack->silent},
                    {"status", ack->status},
                    {"allowed", ack->record ? allowed_text(ack->record->allowed) : std::string("none")}});
    if (ack->accepted) co_return Result<void>{};
    logging::warn(detail::kTarget, "session choice refused by the server",
                  {{"choice", vnc_engine::name(*mode)}, {"status", ack->status}});
    // A refusal without a record keeps the previous one, so the next prompt offers the same modes
    // again.
    if (ack->record) record = std::move(*ack->record);
    previously_refused = true;
  }
  co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "server refused every session selection"));
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// The list runs from most to least wanted encoding. With apple set, only config.quality decides it
// and preferred_encodings is ignored; otherwise the preferences lead and the built-in order fills
// in the rest.
std::vector<std::int32_t> encoding_list(const SessionConfig& config, bool apple) {
  std::vector<std::int32_t> list;
  if (apple) {
    switch (config.quality) {
      case Quality::BlackAndWhite:
        list = {1000, 6};
        break;
      case Quality::Grayscale:
        list = {1001, 6};
        break;
      case Quality::Adaptive:
        list = {1011, 1002, 6, 16};
        break;
      case Quality::Highest:
        list = {6, 16, 1011};
        break;
    }
  } else {
    constexpr std::array<std::int32_t, 10> kKnown = {0, 1, 5, 6, 7, 16, 1000, 1001, 1002, 1011};
    const auto add = [&list](std::int32_t encoding) {
      if (std::find(list.begin(), list.end(), encoding) == list.end()) list.push_back(encoding);
    };
    // Unknown numbers are dropped here and repeats in add. Preferences {16, 99, 16, 0} leave 16,
    // 0, and the loop below then adds 1011, 7, 6, 1002, 1001, 1000, 5, 1, so the list always ends
    // up with all ten known encodings.
    for (std::int32_t encoding : config.preferred_encodings) {
      if (std::find(kKnown.begin(), kKnown.end(), encoding) != kKnown.end()) add(encoding);
    }
    for (std::int32_t encoding : {1011, 7, 16, 6, 1002, 1001, 1000, 5, 1, 0}) add(encoding);
  }
  // Both branches get the pseudo-encodings, placed last so that they do not disturb the order of
  // preference above.
  list.insert(list.end(), kPseudoEncodings.begin(), kPseudoEncodings.end());
  return list;
}

// The optional numbers follow the fixed ones in the order of the tests, not sorted: with both
// options on, the list ends 31, 32, 30, 34.
std::vector<std::uint8_t> apple_hello_features(const SessionConfig& config) {
  std::vector<std::uint8_t> features = {0, 1, 2, 3, 20, 31};
  if (config.drag_and_drop) features.push_back(32);
  if (config.file_transfer) {
    features.push_back(30);
    features.push_back(34);
  }
  return features;
}

// A null result leaves the session without an input cipher at this stage. That is the case for
// AppleSrp, without an Apple prefix, or if the prefix does not accept message 16; otherwise input
// shares the session's cipher.
SessionCipher input_cipher_for(SecurityKind security, const ServerInitInfo& info, const SessionCipher& cipher) {
  if (security == SecurityKind::AppleSrp || !info.apple_prefix || !info.apple_prefix->accepts_message(16)) {
    return nullptr;
  }
  return cipher;
}

// Gives a name that is valid UTF-8 and never empty, falling back to kProductName when the raw name
// cannot provide one.
std::string clean_host_name(std::string_view raw) {
  if (!rfb_protocol::utf8::is_valid(raw)) {
    return std::string(kProductName);
  }
  std::string name(raw);
  // The suffix is removed as often as it occurs, then trailing dots: "studio.local.local" becomes
  // "studio", "host.." becomes "host", and ".local" alone becomes empty and takes the fallback
  // below.
  constexpr std::string_view kLocal = ".local";
  while (name.size() >= kLocal.size() && name.ends_with(kLocal)) name.resize(name.size() - kLocal.size());
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::string(kProductName);
  return name;
}

std::string local_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte is withheld from the call and stays zero, so the buffer is terminated even if
  // the system cuts a long name without adding a terminator.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string(kProductName);
  return clean_host_name(buffer);
}

// The 24 bytes hold width and height (2 each), the pixel format (16) and the name length (4), with
// the sizes big-endian. Every limit is checked here, before the caller allocates anything from
// these values.
Result<ServerInitHeader> parse_server_init_header(std::span<const std::uint8_t, 24> bytes, const SessionLimits& limits) {
  ServerInitHeader header;
  header.width = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  header.height = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  if (header.width == 0 || header.height == 0) {
    return std::unexpected(SessionError(SessionErrorKind::Decode,
                                        fmt::format("server declared an empty {}x{} framebuffer", header.width,
                                                    header.height)));
  }
  if (header.width > limits.max_width || header.height > limits.max_height) {
    return std::unexpected(detail::from_protocol(ProtocolError::limit_exceeded("framebuffer dimensions")));
  }
  // Widened to 64 bits before multiplying: 65535 x 65535 x 4 is 17179344900, which would wrap in
  // 32 bits and could slip under the limit. Four bytes per pixel are counted whatever format the
  // server declares.
  if (std::uint64_t{header.width} * header.height * 4 > limits.max_framebuffer_bytes) {
    return std::unexpected(detail::from_protocol(ProtocolError::limit_exceeded("framebuffer bytes")));
  }
  auto format = rfb_protocol::types::PixelFormat::parse(bytes.subspan(4, 16));
  if (!format) return std::unexpected(detail::from_protocol(format.error()));
  header.pixel_format = *format;
  header.name_length = (std::uint32_t{bytes[20]} << 24) | (std::uint32_t{bytes[21]} << 16) |
                       (std::uint32_t{bytes[22]} << 8) | std::uint32_t{bytes[23]};
  // The caller sizes a vector by this number, so it has to be bounded before the header is
  // returned.
  if (header.name_length > limits.max_server_name_bytes) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol, "server name exceeds configured limit"));
  }
  return header;
}

void publish_choice_prompt(SnapshotPublisher& publisher, SessionPhase phase,
                           std::optional<session_core::SessionChoicePrompt> prompt) {
  publisher.snapshot().phase = phase;
  publisher.snapshot().session_choice_prompt = std::move(prompt);
  publish_snapshot(publisher);
}

namespace detail {

// Follows the wire order strictly: ClientInit out, header and name in, then the optional session
// record and its choice, and last the client messages. Any failing step ends the handshake with
// its error.
asio::awaitable<Result<NegotiatedSession>> initialise(Handshake& h, SecurityKind kind, bool apple_server,
                                                      SessionCipher cipher) {
  const bool apple = apple_server || is_apple_kind(kind);
  // The sharing flag is the lowest bit and the Apple marker is added on top: shared gives 1,
  // shared with Apple gives 0xC1, Apple alone 0xC0.
  const std::array<std::uint8_t, 1> client_init{
      static_cast<std::uint8_t>((h.config.shared ? 1 : 0) + (apple ? 0xC0 : 0))};
  if (auto wrote = co_await write_all_or_cancel(h.stream, client_init, h.token, h.config.handshake_silence); !wrote) co_return std::unexpected(wrote.error());

  std::array<std::uint8_t, 24> head{};
  if (auto read = co_await read_exact_or_cancel(h.stream, head, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());
  auto header = parse_server_init_header(head, h.config.limits);
  if (!header) co_return std::unexpected(std::move(header.error()));
  std::vector<std::uint8_t> name_bytes(header->name_length);
  if (auto read = co_await read_exact_or_cancel(h.stream, name_bytes, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());

  NegotiatedSession session;
  session.security = kind;
  ServerInitInfo& info = session.server_init;
  info.width = header->width;
  info.height = header->height;
  info.pixel_format = header->pixel_format;
  std::span<const std::uint8_t> desktop_name = name_bytes;
  // For Apple the declared name length covers the prefix as well, so the bytes just read are split
  // into the prefix and the real desktop name.
  if (apple) {
    auto parsed = rfb_protocol::types::parse_apple_server_init_prefix(name_bytes);
    if (!parsed) co_return std::unexpected(from_protocol(parsed.error()));
    info.apple_prefix = parsed->first;
    desktop_name = parsed->second;
  }
  if (!rfb_protocol::utf8::is_valid(desktop_name)) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "server name is not valid UTF-8"));
  }
  info.name.assign(desktop_name.begin(), desktop_name.end());

  std::optional<AppleSessionRecord> record;
  // The record sits in the stream right behind the name, so it has to be read now, before any
  // other reply is expected.
  if (info.apple_prefix && info.apple_prefix->session_record_follows()) {
    std::array<std::uint8_t, rfb_protocol::types::kAppleSessionRecordSize> bytes{};
    if (auto read = co_await read_exact_or_cancel(h.stream, bytes, h.token, h.config.handshake_silence); !read) co_return std::unexpected(read.error());
    auto parsed = rfb_protocol::types::parse_apple_session_record(bytes);
    if (!parsed) co_return std::unexpected(from_protocol(parsed.error()));
    record = std::move(*parsed);
  }
  // Done before the console choice, whose wait on a person has no time limit here.
  if (h.bound) h.bound->finish();
  // Must come before the next line, which moves the cipher away and would leave nothing to pass
  // on.
  if (cipher) session.input_cipher = input_cipher_for(kind, info, cipher);
  session.cipher = std::move(cipher);

  // The choice has to be settled before the first client messages, as its replies are read
  // directly from the stream and expected next.
  if (record) {
    if (auto chosen = co_await choose_console_session(h, std::move(*record)); !chosen) {
      co_return std::unexpected(std::move(chosen.error()));
    }
  }

  // The messages are gathered in order and leave in a single write at the end.
  std::vector<std::uint8_t> messages;
  append(messages, rfb_protocol::client::set_pixel_format(rfb_protocol::types::PixelFormat{}));
  // The longest list has 21 entries, ten known and eleven pseudo-encodings. With a 4-byte header
  // and 4 bytes each that makes 88 bytes, so 96 is enough; a list of more than 23 entries would
  // not fit.
  std::array<std::uint8_t, 96> encodings{};
  const auto list = encoding_list(h.config, info.apple_prefix.has_value());
  auto encoded = rfb_protocol::client::set_encodings(list, encodings);
  if (!encoded) co_return std::unexpected(from_protocol(encoded.error()));
  append(messages, std::span(encodings).first(*encoded));
  // The hello and the bytes after it are sent only if authentication left a cipher.
  if (session.cipher) {
    const auto features = apple_hello_features(h.config);
    append(messages, rfb_protocol::client::apple_hello(1, 2, {1, 3, 0}, {10, 9, 2}, features));
    constexpr std::array<std::uint8_t, 12> kRekeyAck = {18, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1};
    append(messages, kRekeyAck);
  }
  // The mode is big-endian in the last two bytes: {10, 0, 0, 2} normally and {10, 0, 0, 0} for
  // view_only.
  if (info.apple_prefix && info.apple_prefix->accepts_message(10)) {
    const std::uint16_t mode = h.config.view_only ? 0 : 2;
    const std::array<std::uint8_t, 4> mode_message = {10, 0, static_cast<std::uint8_t>(mode >> 8),
                                                      static_cast<std::uint8_t>(mode)};
    append(messages, mode_message);
    logging::debug(kTarget, "Apple mode set",
                   {{"mode", mode},
                    {"observe_only", (info.apple_prefix->flags & 1) != 0},
                    {"may_control", (info.apple_prefix->flags & 2) != 0}});
  }
  if (info.apple_prefix && info.apple_prefix->accepts_message(21)) {
    append(messages, rfb_protocol::client::apple_control_mode(true));
  }
  // The first request asks for the whole screen, not just changes. It is left out only when
  // high_performance is set and media decoders are present as well.
  if (!(h.config.high_performance && h.config.media_decoders)) {
    append(messages, rfb_protocol::client::framebuffer_update_request(false, 0, 0, info.width, info.height));
  }
  if (auto wrote = co_await write_all_or_cancel(h.stream, messages, h.token, h.config.handshake_silence); !wrote) co_return std::unexpected(wrote.error());
  co_return session;
}

}  // namespace detail
}  // namespace vnc_engine::session::negotiate
