// A byte queue of fixed capacity for everything that flows through a socket. It never grows:
// a full queue is reported, and the engines turn that into backpressure or a protocol error.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace session_core::buffer {

enum class BufferError : std::uint8_t {
  Full = 0,
  CommitTooLarge = 1,
  ConsumeTooLarge = 2,
};

std::string_view to_string(BufferError error);
std::string_view name(BufferError error);

// Invariant: read_position <= write_position <= capacity. Readable bytes lie between the two
// positions; the free tail runs from the write position to the end. No lock of its own.
class FixedBuffer {
 public:
  // A capacity of 0 is a programming error and panics.
  explicit FixedBuffer(std::size_t capacity);

  // A moved-from buffer has capacity 0: it refuses every push and has nothing to read.
  FixedBuffer(FixedBuffer&& other) noexcept;
  FixedBuffer& operator=(FixedBuffer&& other) noexcept;
  FixedBuffer(const FixedBuffer&) = delete;
  FixedBuffer& operator=(const FixedBuffer&) = delete;

  // Appends all of `bytes` or nothing (Full). Compacts first when the tail is too short.
  std::expected<void, BufferError> push(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> readable() const;

  // The whole free tail, compacted first when it is shorter than `wanted`; may still be
  // shorter than asked, and empty when the buffer is full.
  std::span<std::uint8_t> writable(std::size_t wanted);

  // Marks `count` bytes of the free tail as written.
  std::expected<void, BufferError> commit(std::size_t count);

  // Drops `count` readable bytes from the front; both positions return to 0 when it empties.
  std::expected<void, BufferError> consume(std::size_t count);

  std::size_t capacity() const { return capacity_; }
  std::size_t readable_len() const { return write_ - read_; }
  // capacity - readable length: what a push could take after compaction.
  std::size_t free_space() const { return capacity_ - (write_ - read_); }
  std::size_t read_position() const { return read_; }
  std::size_t write_position() const { return write_; }
  bool empty() const { return read_ == write_; }

 private:
  void compact();

  struct FreeStorage {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], FreeStorage> storage_;
  std::size_t capacity_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace session_core::buffer

template <>
struct fmt::formatter<session_core::buffer::BufferError> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(session_core::buffer::BufferError error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(session_core::buffer::to_string(error), ctx);
  }
};
