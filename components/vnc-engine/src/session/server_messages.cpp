/*
 * Runs one pass over the bytes received from the host: messages are decoded one at a time into a
 * sink, acted on, and answered through a staging buffer, and the pass then commits what changed to
 * the snapshot and the mailbox. A pass ends at a completed update, a rekey, a cancelling status,
 * missing input or too little staging room. The last two may stop inside an update, so the open
 * update has to be handed to the next pass. A rekey is only reported, and apply_rekey has to
 * install the new keys before later records are opened.
 */
#include "vnc_engine/session/server_messages.hpp"

#include "logging/log.hpp"
#include "rfb_protocol/client.hpp"
#include "rfb_protocol/extclip.hpp"
#include "vnc_engine/session/actor.hpp"
#include "vnc_engine/session/clipboard.hpp"
#include "vnc_engine/session/connected_loop.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace vnc_engine::session::actor {

namespace {

using session_core::buffer::FixedBuffer;
using session_core::error::SessionErrorKind;
using rfb_protocol::decoder::DecodedItem;
using rfb_protocol::decoder::DecodeStep;

constexpr std::string_view kTarget = "vnc_engine::session::actor";

template <class T>
using Result = std::expected<T, SessionError>;


// Room kept free in the staging buffer for the answers of one host message (an update request,
// a clipboard request, the capabilities); a pass stops before a message when less is left.
constexpr std::size_t kAnswerRoom = 1024;

// Answers to the host are no user input: a staging buffer they do not fit says so.
Result<void> push(FixedBuffer& staging, std::span<const std::uint8_t> bytes) {
  if (auto pushed = staging.push(bytes); !pushed) {
    if (pushed.error() == session_core::buffer::BufferError::Full) {
      return std::unexpected(
          SessionError(SessionErrorKind::Protocol, "the answers to the host's messages do not fit the outgoing buffer"));
    }
    return std::unexpected(SessionError::from_buffer(pushed.error()));
  }
  return {};
}

// Compares against the room left above a, so the test itself cannot wrap: with a = max - 3 and b =
// 5, 5 > 3 and the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void publish_remote_clipboard(Actor& a, session_core::ClipboardContent content) {
  auto remote = std::make_shared<session_core::RemoteClipboard>();
  // Read before the next line moves the content away.
  remote->flavors = content.flavors();
  remote->content = std::move(content);
  remote->complete = true;
  a.parts.remote_clipboard.send_replace(std::move(remote));
}

Result<void> on_extended_clipboard(Actor& a, const DecodedItem::ExtendedClipboard& item, FixedBuffer& staging) {
  // A message without its payload is skipped and the session goes on, whereas a payload that fails
  // to parse ends it.
  if (!item.payload) {
    logging::debug(kTarget, "extended clipboard message past the clipboard limit dropped");
    return {};
  }
  const std::uint64_t limit = a.config.limits.max_clipboard_bytes;
  auto parsed = rfb_protocol::extclip::parse(item.flags, *item.payload, limit);
  if (!parsed) return std::unexpected(protocol_failure(parsed.error()));
  if (const auto* caps = std::get_if<rfb_protocol::extclip::Capabilities>(&*parsed)) {
    logging::debug(kTarget, "server offers the extended clipboard", {{"formats", caps->formats}});
    // Remembered on the actor before the reply is staged; the reply then states our own size
    // limit.
    a.extended_clipboard = true;
    a.extended_clipboard_formats = caps->formats;
    // The message field has 32 bits, so a larger configured limit is announced as 4294967295
    // instead of being cut to its low bits.
    const auto reply = rfb_protocol::extclip::capabilities(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max())));
    return push(staging, reply);
  }
  if (const auto* notify = std::get_if<rfb_protocol::extclip::Notify>(&*parsed)) {
    // A notice carries no data. Only text is asked for, and it comes later as a Provide; a notice
    // of other formats alone gets no answer.
    if ((notify->formats & rfb_protocol::extclip::kText) != 0) {
      return push(staging, rfb_protocol::extclip::request(rfb_protocol::extclip::kText));
    }
    return {};
  }
  if (const auto* provide = std::get_if<rfb_protocol::extclip::Provide>(&*parsed)) {
    if (provide->text) publish_remote_clipboard(a, session_core::ClipboardContent::from_text(*provide->text));
  }
  return {};
}

// With config.clipboard on, the whole content is posted as a reply under its request id, so a
// waiting reader can match it to its request. With it off, only the text is published and content
// without text is dropped.
void on_pasteboard(Actor& a, const DecodedItem::Scrap& scrap) {
  logging::debug(kTarget, "server pasteboard received",
                 {{"request_id", scrap.value}, {"bytes", scrap.payload ? scrap.payload->size() : 0}});
  if (!scrap.payload) return;
  auto content = clipboard::content_from_scrap(*scrap.payload);
  if (!content) return;
  if (a.config.clipboard) {
    auto reply = std::make_shared<PasteboardReply>();
    reply->request = scrap.value;
    reply->content = std::move(*content);
    a.parts.pasteboard_replies.send_replace(std::move(reply));
    return;
  }
  if (!content->text) return;
  publish_remote_clipboard(a, session_core::ClipboardContent::from_text(std::move(*content->text)));
}

// The host names the folder our dropped files go to.
void on_file_request(Actor& a, const DecodedItem::FileRequest& request) {
  // Takes the list and leaves it empty before the checks, so a second request cannot upload the
  // same files again; if transfers are unavailable, the files are forgotten.
  auto files = std::exchange(a.drag.dropped_files, {});
  if (!a.transfers || !a.snapshot().transfers_supported) return;
  a.transfers->start_uploads(files, request.path);
}

// Handles only drags that began on the host: a scrap counts only while a drag is open that is not
// ours. It either ends that drag or replaces the offer in the snapshot.
void on_drag_scrap(Actor& a, const DecodedItem::Scrap& scrap) {
  const auto& open = a.drag.open_drag;
  // The scrap is parsed an extra time just to count its flavors for the log, so this is skipped
  // unless debug logging is on.
  if (logging::enabled(logging::Level::Debug, kTarget)) {
    std::size_t flavors = 0;
    if (scrap.payload) {
      if (auto parsed = rfb_protocol::scrap::parse_scrap(*scrap.payload)) flavors = parsed->size();
    }
    logging::debug(kTarget, "drag scrap from the server",
                   {{"session_id", scrap.value},
                    {"ours", open && open->ours},
                    {"bytes", scrap.payload ? scrap.payload->size() : 0},
                    {"flavors", flavors}});
  }
  if (!open || open->ours) {
    logging::debug(kTarget, "drag scrap without an open drag request dropped");
    return;
  }
  // A missing or empty payload marks the end of the drag, so the open drag and the published offer
  // are cleared together.
  if (!scrap.payload || scrap.payload->empty()) {
    logging::debug(kTarget, "the drag on the console ended");
    a.drag.open_drag.reset();
    a.snapshot().drag_offer.reset();
    publish_snapshot(a.publisher);
    return;
  }
  auto parsed = rfb_protocol::scrap::parse_scrap(*scrap.payload);
  // A scrap that cannot be read or gives no offer leaves the earlier offer in place and does not
  // end the session.
  if (!parsed) return;
  auto offer = clipboard::drag_offer_from_scrap(*parsed);
  if (!offer) return;
  // The offer takes the id of the open drag, which ties it to that drag for whoever reads the
  // snapshot.
  offer->id = open->id;
  a.snapshot().drag_offer = std::make_shared<const session_core::DragOffer>(std::move(*offer));
  publish_snapshot(a.publisher);
}

// True when the pass must end here (status 1 cancels the session).
Result<bool> on_apple_status(Actor& a, const DecodedItem::AppleMiscStatus& status, FixedBuffer& staging) {
  auto& snap = a.snapshot();
  // The old flags are kept so that a status repeating the current state does not publish a new
  // snapshot.
  const bool flag_1 = snap.apple_status_flag_1;
  const bool flag_2 = snap.apple_status_flag_2;
  switch (status.first) {
    case 1:
      a.parts.token.cancel();
      return true;
    case 2: {
      logging::debug(kTarget, "server pasteboard changed; requesting it");
      // The pasteboard is requested only if the server's opaque bytes are known and have this bit
      // set; otherwise the change is just logged.
      if (snap.apple && (snap.apple->opaque[1] & 0x10) != 0) {
        // Zero is never used as a request id: when the counter wraps round to 0, it goes on at 1.
        if (++a.pasteboard_request_counter == 0) a.pasteboard_request_counter = 1;
        // Recorded only with config.clipboard on, the same case in which on_pasteboard posts a
        // reply carrying the id.
        if (a.config.clipboard) a.last_pasteboard_request = a.pasteboard_request_counter;
        const auto message =
            rfb_protocol::client::apple_message_11(a.config.clipboard ? 1 : 0, a.pasteboard_request_counter);
        if (auto pushed = push(staging, message); !pushed) return std::unexpected(pushed.error());
      }
      return false;
    }
    case 3:
      logging::debug(kTarget, "server wants promised clipboard data");
      // A count instead of a flag, so two requests in a row still show up as two changes.
      a.parts.clipboard_requests.send_modify([](std::uint64_t& count) { ++count; });
      return false;
    case 5: snap.apple_status_flag_1 = true; break;
    case 6: snap.apple_status_flag_1 = false; break;
    case 11: snap.apple_status_flag_2 = true; break;
    case 12: snap.apple_status_flag_2 = false; break;
    default: return false;
  }
  if (flag_1 != snap.apple_status_flag_1 || flag_2 != snap.apple_status_flag_2) publish_snapshot(a.publisher);
  return false;
}

// Copies both numbers under one shared lock, so they belong to the same size even if another
// thread resizes the framebuffer.
std::pair<std::uint32_t, std::uint32_t> framebuffer_size_locked(const Actor& a) {
  std::shared_lock lock(a.parts.framebuffer->lock);
  return {a.parts.framebuffer->framebuffer.width(), a.parts.framebuffer->framebuffer.height()};
}

// `update_ended`: false when the pass ran out of bytes, possibly inside an update whose damage
// and resize then wait for the pass that completes it.
// `started`: absent for a pass that found no whole message, which spent no time decoding; its
// time counted would make a quiet session's decode load move every second.
Result<void> commit(Actor& a, const decode::SessionSink& sink,
                    std::optional<std::chrono::steady_clock::time_point> started, bool update_ended) {
  auto& snap = a.snapshot();
  if (started) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *started);
    snap.decode_micros = saturating_add(snap.decode_micros, static_cast<std::uint64_t>(micros.count()));
  }
  if (sink.statistics_changed) publish_snapshot(a.publisher);

  // The layout is handled even if the update is still open, so pointer positions are scaled by the
  // newest layout.
  if (sink.display_layout) {
    const auto& layout = *sink.display_layout;
    if (a.outbox) {
      // Scaling applies only if both sides were sent smaller: 2880x1800 sent as 1440x900 sets a
      // scale, while equal or zero sizes clear it.
      const bool scaled = layout.transmitted_width != 0 && layout.transmitted_height != 0 &&
                          layout.transmitted_width < layout.desktop_width &&
                          layout.transmitted_height < layout.desktop_height;
      a.outbox->with_serializer([&](input::InputState& serializer) {
        if (scaled) {
          serializer.pointer_scale = input::PointerScale{layout.desktop_width, layout.desktop_height,
                                                         layout.transmitted_width, layout.transmitted_height};
        } else {
          serializer.pointer_scale.reset();
        }
      });
    }
    if (snap.display_layout != layout) {
      snap.display_layout = layout;
      // If a resize is about to be published below, this publish is skipped, so the layout and the
      // new size appear in one snapshot.
      if (!update_ended || !sink.pending_resize) publish_snapshot(a.publisher);
    }
  }
  if (update_ended) {
    // The new size is published before the frame is posted, so the snapshot already matches when
    // the frame arrives.
    if (sink.pending_resize) {
      snap.width = sink.pending_resize->width;
      snap.height = sink.pending_resize->height;
      publish_snapshot(a.publisher);
    }
    if (auto posted = decode::post_frame(sink, *a.parts.mailbox); !posted) return posted;
  }
  // Pointer shape, pointer position and user info do not depend on a finished update and go out
  // after every pass.
  if (sink.cursor_changed) a.parts.remote_pointer.send_replace(sink.cursor);
  if (auto posted = decode::post_pointer_position(sink, *a.parts.mailbox); !posted) return posted;
  if (sink.user_info) {
    const bool same = snap.console_user_info && *snap.console_user_info == *sink.user_info;
    if (!same) {
      logging::info(kTarget, "server named its console user",
                    {{"user", sink.user_info->name}, {"icon", sink.user_info->icon.has_value()}});
      snap.console_user_info = sink.user_info;
      publish_snapshot(a.publisher);
    }
  }
  return {};
}

}  // namespace

SessionError protocol_failure(const rfb_protocol::ProtocolError& error) {
  return SessionError(SessionErrorKind::Protocol, rfb_protocol::to_string(error));
}

// Asks the host for the next update in the way the hints call for. It may stage nothing, and that
// still counts as success.
Result<void> request_updates(std::uint32_t width, std::uint32_t height, decode::UpdateHints& hints,
                             FixedBuffer& staging) {
  // Both sizes are checked before the 16-bit casts below, which would turn 65536 into 0.
  if (width > 65535) return std::unexpected(SessionError(SessionErrorKind::Protocol, "framebuffer width exceeds RFB range"));
  if (height > 65535) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol, "framebuffer height exceeds RFB range"));
  }
  // Until pixels have been written, requests ask for the full screen; afterwards only for changes.
  // This is noted even while requests are suspended, so the first one after that is incremental.
  if (hints.pixels_written != 0) {
    hints.incremental = 1;
    hints.pixels_written = 0;
  }
  if (hints.requests_suspended != 0) return {};
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  // At 0, each finished update is answered with a new request. At 1, continuous updates are
  // switched on with message 9 and one full request, and the state moves to 2, from where nothing
  // more needs asking.
  switch (hints.continuous) {
    case 0:
      return push(staging, rfb_protocol::client::framebuffer_update_request(hints.incremental != 0, 0, 0, w, h));
    case 1:
      hints.continuous = 2;
      if (auto pushed = push(staging, rfb_protocol::client::apple_message_9(0, 0, w, h, 1)); !pushed) return pushed;
      return push(staging, rfb_protocol::client::framebuffer_update_request(false, 0, 0, w, h));
    default:
      return {};
  }
}

// Switches both directions to the new keys. Outgoing, the switch is queued behind what is already
// staged; incoming, the bytes not yet decrypted move to the new decryptor. The old one is replaced
// only after it has given them up.
Result<void> apply_rekey(Actor& a, const std::array<std::uint8_t, 36>& payload,
                         std::optional<apple_record::RecordDecryptor>& records, const apple_record::WrappingKey* wrapping_key,
                         outbound::Outbox& outbox, FixedBuffer& receive, FixedBuffer& staging) {
  if (wrapping_key == nullptr) {
    return std::unexpected(SessionError(SessionErrorKind::Protocol,
                                        "server rekeyed a session that never established a wrapping key"));
  }
  // Answers staged so far belong before the key switch, so they are handed to the outbox first.
  if (auto flushed = flush_staging(outbox, staging); !flushed) return std::unexpected(std::move(flushed.error()));
  static constexpr std::array<std::uint8_t, 8> kAcknowledgement = {0x12, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01};
  // The wrapped key material starts after the first four payload bytes.
  const auto wrapped = std::span<const std::uint8_t, apple_record::kWrappedSize>(payload.data() + 4, apple_record::kWrappedSize);
  auto ciphers = apple_record::record_ciphers_from_wrapped(wrapped, *wrapping_key);
  // The acknowledgement, the record encryptor and the input cipher are queued as one item, so
  // nothing can come between the acknowledgement and the new keys.
  if (auto queued = outbox.queue_key_switch(kAcknowledgement, std::move(ciphers.encryptor),
                                            apple_record::input_cipher_from_wrapped(wrapped, *wrapping_key));
      !queued) {
    return std::unexpected(std::move(queued.error()));
  }
  a.snapshot().encrypted_input = true;
  logging::debug(kTarget, "input events encrypted under the record key");

  auto& decryptor = ciphers.decryptor;
  // On a later rekey, the unopened bytes are in the old decryptor. On the first one there is none,
  // and everything behind the rekey message in receive is already encrypted, so it is moved over
  // and receive is emptied.
  if (records) {
    decryptor.append(records->take_accumulator());
  } else {
    decryptor.append(receive.readable());
    if (auto consumed = receive.consume(receive.readable_len()); !consumed) {
      return std::unexpected(SessionError::from_buffer(consumed.error()));
    }
  }
  // Records are opened one at a time once the decoder has taken all plaintext before them, so
  // that a record after a later rekey is never opened under the keys it replaced.
  if (receive.empty()) {
    if (auto opened = decryptor.decrypt_into(receive, 1); !opened) return std::unexpected(std::move(opened.error()));
  }
  records = std::move(decryptor);
  a.snapshot().encrypted_screen = true;
  publish_snapshot(a.publisher);
  return {};
}

Result<PassResult> handle_server_messages(Actor& a, rfb_protocol::decoder::Decoder& decoder,
                                          rfb_protocol::decoder::DecodeWorkspace& workspace, FixedBuffer& receive,
                                          FixedBuffer& staging, decode::UpdateHints& hints,
                                          decode::OpenUpdate& open_update) {
  const auto started = std::chrono::steady_clock::now();
  bool decoded = false;
  PassResult result;
  // The sink takes over an update the last pass left unfinished. open_update is empty from here
  // on, unless the end of this function fills it again.
  decode::SessionSink sink(decode::StatisticsSlots::of(a.snapshot()), *a.parts.framebuffer, hints,
                           std::exchange(open_update, {}));
  // A session whose decoder decodes alone (no thread could start, or one processor) locks
  // lazily all the same.
  sink.take_lock_when_drawing(a.config.parallel_decoding);

  for (bool more = true; more;) {
    // Checked before decoding, so no message is consumed whose answer might not fit; the unread
    // bytes stay in receive for the next pass.
    if (staging.free_space() < kAnswerRoom) {
      result.answers_waiting = true;
      break;
    }
    auto step = decode::decode_run(decoder, receive, sink, workspace);
    if (!step) return std::unexpected(protocol_failure(step.error()));
    if (std::holds_alternative<DecodeStep::NeedMoreInput>(step->value)) {
      result.needs_input = true;
      break;
    }
    if (std::holds_alternative<DecodeStep::BudgetExhausted>(step->value)) {
      return std::unexpected(
          SessionError(SessionErrorKind::Protocol, "decoder reported an exhausted budget without one"));
    }
    // Consumed before looking for an item, because a step may use up bytes without yielding one
    // and would otherwise be decoded again.
    if (auto consumed = receive.consume(step->consumed()); !consumed) {
      return std::unexpected(SessionError::from_buffer(consumed.error()));
    }
    decoded |= step->consumed() > 0;
    auto* item = std::get_if<DecodeStep::Item>(&step->value);
    if (item == nullptr) continue;

    auto& value = item->item.value;
    if (std::holds_alternative<DecodedItem::UpdateComplete>(value)) {
      a.update_seen = true;
      // The size comes from the framebuffer and not from the snapshot, which gets a resize from
      // this pass only in commit.
      const auto [width, height] = framebuffer_size_locked(a);
      if (auto requested = request_updates(width, height, hints, staging); !requested) {
        return std::unexpected(std::move(requested.error()));
      }
      // One pass handles at most one finished update, so its frame is posted before the next one
      // is decoded.
      more = false;
    } else if (auto* cut = std::get_if<DecodedItem::ServerCutText>(&value)) {
      publish_remote_clipboard(a, session_core::ClipboardContent::from_text(std::move(cut->text)));
    } else if (auto* ext = std::get_if<DecodedItem::ExtendedClipboard>(&value)) {
      if (auto handled = on_extended_clipboard(a, *ext, staging); !handled) return std::unexpected(handled.error());
    } else if (auto* rekey = std::get_if<DecodedItem::AppleRekey>(&value)) {
      // The payload is handed to the caller and the pass stops, since what follows must be read
      // under the new keys.
      result.rekey = true;
      result.rekey_payload = rekey->bytes;
      more = false;
    } else if (auto* status = std::get_if<DecodedItem::AppleMiscStatus>(&value)) {
      auto ends = on_apple_status(a, *status, staging);
      if (!ends) return std::unexpected(ends.error());
      if (*ends) more = false;
    } else if (auto* scrap = std::get_if<DecodedItem::Scrap>(&value)) {
      // Type 31 is the pasteboard; any other scrap type is treated as part of a drag.
      if (scrap->message_type == 31) {
        on_pasteboard(a, *scrap);
      } else {
        on_drag_scrap(a, *scrap);
      }
    } else if (auto* request = std::get_if<DecodedItem::FileRequest>(&value)) {
      on_file_request(a, *request);
    } else if (auto* copy = std::get_if<DecodedItem::FileCopy>(&value)) {
      if (a.transfers) a.transfers->queue_host_message(copy->value_b, copy->value_a, std::move(copy->payload));
    } else if (auto* media = std::get_if<DecodedItem::MediaInfo>(&value)) {
      // Has to run before the next line, which moves the payload away.
      media_control::dump_media_init(media->payload);
      media_control::log_media_init(a.media, std::move(media->payload));
    }
    // Bell, colour maps and other Apple payloads: nothing here acts on them.
  }

  // A pass that stopped for room may be inside an update, as one that ran out of bytes may.
  const bool stopped_early = result.needs_input || result.answers_waiting;
  if (auto committed = commit(a, sink, decoded ? std::optional(started) : std::nullopt, !stopped_early); !committed) {
    return std::unexpected(committed.error());
  }
  // Comes after commit, which still reads the sink; the unfinished update then passes to the
  // caller for the next pass.
  if (stopped_early) open_update = sink.leave_open();
  return result;
}

}  // namespace vnc_engine::session::actor
