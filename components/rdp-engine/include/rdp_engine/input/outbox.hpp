// The session's input sink. The UI thread's events are translated at once, under one lock, into
// encoded records in a fixed ring; the session thread takes them out and hands each to the
// protocol library. A host that stops reading fills the ring, and the session then ends instead
// of letting input pile up.
#pragma once

#include "rdp_engine/input/translator.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "session_core/input.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace rdp_engine::input {

inline constexpr std::size_t kOutboxCapacity = 262'144;
// Input is refused once less than this is free.
inline constexpr std::size_t kInputRoom = 4'096;

// The bytes a record takes in the ring: its kind, flags and code, or flags and position.
std::size_t encoded_size(const InputRecord& record);

class Outbox final : public session_core::input::InputSink {
 public:
  struct Hooks {
    // The session thread has records to take; called without the lock held.
    std::function<void()> wake;
    // The first refused event's error; called once, without the lock held.
    std::function<void(const session_core::error::SessionError&)> stalled;
  };

  Outbox(TranslatorSettings settings, bool view_only, Hooks hooks);

  session_core::input::InputResult move_pointer(const session_core::input::PointerMove& move) override;
  session_core::input::InputResult send(const session_core::input::InputEvent& event) override;

  // Going view only first releases whatever is held.
  void set_view_only(bool on);
  void set_keyboard_mode(session::KeyboardMode mode);
  // While reactivating nothing is taken; releases queued meanwhile go out after it.
  void begin_reactivation();
  void end_reactivation(std::uint16_t host_flags);

  // Whether take would find anything: records or a pending move.
  bool has_waiting() const;
  // Session thread: the waiting records, the pending move first translated when there is room.
  void take(std::vector<InputRecord>& out);
  // Closes the outbox and returns what is left with the releases of everything held.
  void close_and_release(std::vector<InputRecord>& out);

  std::size_t free_space() const;

 private:
  // Appends the scratch records to the ring; false when they do not fit.
  bool queue_scratch();
  void translate_pending_move();
  session_core::input::InputResult finish(session_core::input::InputResult result,
                                          std::optional<session_core::error::SessionError> stalled);

  mutable std::mutex mutex_;
  InputTranslator translator_;
  session_core::buffer::FixedBuffer ring_{kOutboxCapacity};
  std::vector<InputRecord> scratch_;
  std::optional<session_core::input::PointerMove> pending_move_;
  std::optional<session_core::error::SessionError> stored_error_;
  bool view_only_;
  bool closed_ = false;
  Hooks hooks_;
};

}  // namespace rdp_engine::input
