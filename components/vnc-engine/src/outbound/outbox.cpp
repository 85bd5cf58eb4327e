#include "vnc_engine/outbound.hpp"

#include <algorithm>

namespace vnc_engine::outbound {
namespace {

namespace in = session_core::input;
using session_core::error::SessionErrorKind;

SessionError writer_ended() { return SessionError(SessionErrorKind::Connect, "socket writer ended"); }

std::expected<void, SessionError> push_bytes(FixedBuffer& buffer, std::span<const std::uint8_t> bytes) {
  if (auto pushed = buffer.push(bytes); !pushed) return std::unexpected(SessionError::from_buffer(pushed.error()));
  return {};
}

// Moves up to `limit` bytes from the front of `from` into `to`.
std::expected<std::size_t, SessionError> move_front(FixedBuffer& from, FixedBuffer& to, std::size_t limit) {
  const std::size_t n = std::min({from.readable_len(), to.free_space(), limit});
  if (n == 0) return 0;
  if (auto pushed = push_bytes(to, from.readable().first(n)); !pushed) return std::unexpected(pushed.error());
  if (auto consumed = from.consume(n); !consumed) return std::unexpected(SessionError::from_buffer(consumed.error()));
  return n;
}

}  // namespace

std::string_view name(TakeOutcome outcome) {
  switch (outcome) {
    case TakeOutcome::Took:
      return "Took";
    case TakeOutcome::Idle:
      return "Idle";
    case TakeOutcome::Closed:
      return "Closed";
  }
  return "Closed";
}

std::shared_ptr<Outbox> Outbox::create(session::input::InputState serializer, bool view_only) {
  return std::make_shared<Outbox>(std::move(serializer), view_only);
}

Outbox::Outbox(session::input::InputState serializer, bool view_only)
    : serializer_(std::move(serializer)), view_only_(view_only) {}

bool Outbox::backlogged() const { return overflow_.has_value() || queue_.free_space() < kHeadroom; }

void Outbox::owe(const in::InputEvent& event) {
  if (std::holds_alternative<in::ReleaseAllEvent>(event)) {
    // Releasing everything covers every key release owed before it.
    owed_releases_.clear();
    owed_releases_.push_back(event);
    // The pending move goes out after the owed releases: it must not press the buttons again.
    if (pending_pointer_) pending_pointer_->buttons = 0;
    return;
  }
  const auto& key = std::get<in::KeyEvent>(event);
  const bool already = std::any_of(owed_releases_.begin(), owed_releases_.end(), [&](const in::InputEvent& e) {
    const auto* owed = std::get_if<in::KeyEvent>(&e);
    return owed != nullptr && owed->code == key.code;
  });
  if (!already) owed_releases_.push_back(event);
}

std::expected<void, SessionError> Outbox::serialize_waiting_input() {
  auto owed = std::move(owed_releases_);
  owed_releases_.clear();
  // Releases of what the host holds go out even in view-only mode: it was pressed before.
  for (const auto& event : owed) {
    if (auto r = session::input::serialize_event(serializer_, event, queue_, false); !r) return r;
  }
  if (pending_pointer_) {
    const in::InputEvent move = *pending_pointer_;
    pending_pointer_.reset();
    if (auto r = session::input::serialize_event(serializer_, move, queue_, view_only_); !r) return r;
  }
  return {};
}

std::expected<bool, SessionError> Outbox::push_client_message(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(writer_ended());
    if (bytes.size() + kHeadroom > kQueueCapacity) {
      return std::unexpected(SessionError(SessionErrorKind::Protocol, "client message exceeds the outbox"));
    }
    if (overflow_ || queue_.free_space() < bytes.size() + kHeadroom) return false;
    if (auto pushed = push_bytes(queue_, bytes); !pushed) return std::unexpected(pushed.error());
  }
  writer_wake_.notify_one();
  return true;
}

std::expected<std::optional<std::vector<std::uint8_t>>, SessionError> Outbox::push_transfer_message(
    std::vector<std::uint8_t> message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(writer_ended());
    if (message.size() + kHeadroom > kQueueCapacity) {
      return std::unexpected(SessionError(SessionErrorKind::Protocol, "a file transfer message exceeds the outbox"));
    }
    const bool fits_backlog = queue_.empty() || queue_.readable_len() + message.size() <= kTransferBacklog;
    if (overflow_ || !fits_backlog || queue_.free_space() < message.size() + kHeadroom) {
      return std::optional<std::vector<std::uint8_t>>(std::move(message));
    }
    if (auto pushed = push_bytes(queue_, message); !pushed) return std::unexpected(pushed.error());
  }
  writer_wake_.notify_one();
  return std::nullopt;
}

std::expected<std::optional<std::vector<std::uint8_t>>, SessionError> Outbox::push_with_pointer_position(
    std::vector<std::uint8_t> message, std::optional<Position> position) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(writer_ended());
    if (overflow_) return std::optional<std::vector<std::uint8_t>>(std::move(message));
    FixedBuffer scratch(kPositionScratch);
    if (position && !view_only_) {
      if (auto r = session::input::press_for_drop(serializer_, position->first, position->second, scratch); !r) {
        return std::unexpected(r.error());
      }
    }
    const auto extra = scratch.readable();
    if (queue_.free_space() >= message.size() + extra.size() + kHeadroom) {
      if (auto pushed = push_bytes(queue_, message); !pushed) return std::unexpected(pushed.error());
      if (auto pushed = push_bytes(queue_, extra); !pushed) return std::unexpected(pushed.error());
    } else {
      message.insert(message.end(), extra.begin(), extra.end());
      overflow_ = Overflow{std::move(message), 0};
    }
  }
  writer_wake_.notify_one();
  return std::nullopt;
}

std::expected<void, SessionError> Outbox::release_pointer_hold(std::optional<Position> position, FixedBuffer& target) {
  std::lock_guard lock(mutex_);
  if (!serializer_.drop_held) return {};
  if (position) {
    serializer_.last_x = session::input::pointer_coordinate(position->first);
    serializer_.last_y = session::input::pointer_coordinate(position->second);
  }
  serializer_.drop_held = false;
  return session::input::pointer_event(serializer_, serializer_.button_mask, target);
}

std::expected<void, SessionError> Outbox::install_input_cipher(apple_record::InputCipher cipher) {
  std::lock_guard lock(mutex_);
  serializer_.encryption.reset();  // wipes the old key schedule first
  serializer_.encryption.emplace(session::input::Encryption{std::move(cipher), std::nullopt});
  return {};
}

std::expected<void, SessionError> Outbox::queue_key_switch(std::span<const std::uint8_t> acknowledgement,
                                                           apple_record::RecordEncryptor encryptor,
                                                           std::optional<apple_record::InputCipher> input_cipher) {
  // On every failure the encryptor is dropped here, which wipes its key material.
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(writer_ended());
    if (pending_switch_) {
      return std::unexpected(
          SessionError(SessionErrorKind::Protocol, "server rekeyed before the previous switch completed"));
    }
    std::uint64_t overflow_left = 0;
    if (overflow_) {
      overflow_->bytes.insert(overflow_->bytes.end(), acknowledgement.begin(), acknowledgement.end());
      overflow_left = overflow_->bytes.size() - overflow_->cursor;
    } else if (auto pushed = push_bytes(queue_, acknowledgement); !pushed) {
      return std::unexpected(pushed.error());
    }
    pending_switch_.emplace(PendingSwitch{taken_ + overflow_left + queue_.readable_len(), std::move(encryptor)});
    if (input_cipher) {
      serializer_.encryption.reset();  // wipes the old key schedule first
      serializer_.encryption.emplace(session::input::Encryption{std::move(*input_cipher), std::nullopt});
    }
  }
  writer_wake_.notify_one();
  return {};
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  writer_wake_.notify_one();
}

void Outbox::set_view_only(bool view_only) {
  {
    std::lock_guard lock(mutex_);
    if (view_only && !view_only_ && !closed_) {
      // View-only input writes nothing, so whatever is held now would stay held on the host.
      owe(session_core::input::ReleaseAllEvent{});
      if (!backlogged() && !input_error_) {
        if (auto r = serialize_waiting_input(); !r) input_error_ = std::move(r.error());
      }
    }
    view_only_ = view_only;
  }
  writer_wake_.notify_one();
}

in::InputResult Outbox::move_pointer(const in::PointerMove& move) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(in::InputRefusal::Closed);
    pending_pointer_ = move;
  }
  writer_wake_.notify_one();
  return {};
}

in::InputResult Outbox::send(const in::InputEvent& event) {
  in::InputResult result;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(in::InputRefusal::Closed);
    if (input_error_) {
      result = std::unexpected(in::InputRefusal::Backpressure);
    } else if (backlogged()) {
      // Input is discarded while the host is not reading, but what takes back a held key or
      // button must still reach it, or the host keeps it pressed.
      if (session::input::releases_held_input(serializer_, event)) {
        owe(event);
      } else if (const auto* button = std::get_if<in::ButtonEvent>(&event)) {
        const std::uint8_t host_mask = pending_pointer_ ? pending_pointer_->buttons : serializer_.button_mask;
        if ((host_mask & ~button->buttons) != 0) pending_pointer_ = in::PointerMove{button->x, button->y, button->buttons};
      }
    } else if (auto waiting = serialize_waiting_input(); !waiting) {
      input_error_ = std::move(waiting.error());
      result = std::unexpected(in::InputRefusal::Backpressure);
    } else if (auto serialized = session::input::serialize_event(
                   serializer_, event, queue_, view_only_ && !session::input::releases_held_input(serializer_, event));
               !serialized) {
      input_error_ = std::move(serialized.error());
      result = std::unexpected(in::InputRefusal::Backpressure);
    }
  }
  writer_wake_.notify_one();
  return result;
}

std::expected<TakeOutcome, SessionError> Outbox::take_batch(WriterState& writer) {
  std::lock_guard lock(mutex_);
  if (input_error_) {
    auto error = std::move(*input_error_);
    input_error_.reset();
    return std::unexpected(std::move(error));
  }
  if (!backlogged() && (pending_pointer_ || !owed_releases_.empty())) {
    if (auto r = serialize_waiting_input(); !r) return std::unexpected(r.error());
  }
  if (pending_switch_ && pending_switch_->position == taken_) {
    writer.current_encryptor.reset();
    writer.current_encryptor.emplace(std::move(pending_switch_->encryptor));
    pending_switch_.reset();
  }
  const std::uint64_t limit = pending_switch_ ? pending_switch_->position - taken_ : UINT64_MAX;
  std::size_t moved = 0;
  if (queue_.empty()) {
    if (!overflow_) return closed_ ? TakeOutcome::Closed : TakeOutcome::Idle;
    const std::uint64_t left = overflow_->bytes.size() - overflow_->cursor;
    moved = static_cast<std::size_t>(std::min<std::uint64_t>({left, writer.staging.free_space(), limit}));
    const auto from = std::span<const std::uint8_t>(overflow_->bytes).subspan(static_cast<std::size_t>(overflow_->cursor), moved);
    if (auto pushed = push_bytes(writer.staging, from); !pushed) return std::unexpected(pushed.error());
    overflow_->cursor += moved;
    if (overflow_->cursor == overflow_->bytes.size()) overflow_.reset();
  } else {
    auto n = move_front(queue_, writer.staging, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
    if (!n) return std::unexpected(n.error());
    moved = *n;
  }
  taken_ += moved;
  if (pending_switch_ && pending_switch_->position == taken_) {
    writer.next_encryptor.reset();
    writer.next_encryptor.emplace(std::move(pending_switch_->encryptor));
    pending_switch_.reset();
  }
  return TakeOutcome::Took;
}

void Outbox::finish_for_writer(WriterState& writer) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_switch_.reset();
  overflow_.reset();
  pending_pointer_.reset();
  owed_releases_.clear();
  (void)session::input::release_held(serializer_, queue_);
  if (auto n = move_front(queue_, writer.staging, SIZE_MAX); n) taken_ += *n;
}

bool Outbox::take_remaining(WriterState& writer) {
  std::lock_guard lock(mutex_);
  auto n = move_front(queue_, writer.staging, SIZE_MAX);
  if (!n || *n == 0) return false;
  taken_ += *n;
  return true;
}

std::size_t Outbox::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queue_.readable_len();
}

std::uint64_t Outbox::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

bool Outbox::has_overflow() const {
  std::lock_guard lock(mutex_);
  return overflow_.has_value();
}

bool Outbox::has_pending_switch() const {
  std::lock_guard lock(mutex_);
  return pending_switch_.has_value();
}

bool Outbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool Outbox::has_input_error() const {
  std::lock_guard lock(mutex_);
  return input_error_.has_value();
}

}  // namespace vnc_engine::outbound
