// The receiving task: one coroutine per socket and one for the intervals, all on one strand, so
// the state is touched by one at a time and no source waits behind another.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "runtime/task.hpp"
#include "runtime/wait.hpp"
#include "vnc_engine/media/media_receiver.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <sys/socket.h>

#include <array>

namespace vnc_engine::media {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kShortTick = std::chrono::milliseconds(20);
constexpr auto kLongTick = std::chrono::milliseconds(500);

struct Task {
  std::shared_ptr<MediaReceiverState> state;
  Clock::time_point started = Clock::now();

  std::uint64_t now() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  }
};

// Waits until the socket is readable or the token is cancelled; false on cancellation.
asio::awaitable<bool> readable(UdpSocket& socket, const runtime::CancellationToken& token) {
  const auto here = co_await asio::this_coro::executor;
  std::array<runtime::Wait, 2> waits{
      runtime::Wait([&](runtime::WaitHandler h) { token.async_wait_cancelled(std::move(h)); }),
      runtime::Wait([&](runtime::WaitHandler h) { socket.async_wait(UdpSocket::wait_read, std::move(h)); })};
  const auto happened = co_await runtime::first_of(here, std::move(waits));
  co_return !happened[0] && !token.is_cancelled();
}

// Every datagram waiting on the socket; one longer than the buffer is reported truncated, its
// bytes never unprotected.
template <class Handle>
void take_datagrams(UdpSocket& socket, const asio::ip::address& host, std::array<std::uint8_t, receive_buffer_size>& buffer,
                    Handle&& handle) {
  for (;;) {
    sockaddr_storage from{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
    if (got < 0) return;
    asio::ip::udp::endpoint sender;
    if (message.msg_namelen <= sender.capacity()) {
      std::memcpy(sender.data(), &from, message.msg_namelen);
      sender.resize(message.msg_namelen);
    }
    if (sender.address() != host) continue;
    const bool truncated = (message.msg_flags & MSG_TRUNC) != 0;
    handle(std::span<std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)), truncated);
  }
}

asio::awaitable<void> video_loop(std::shared_ptr<Task> task) {
  auto& state = *task->state;
  auto socket = state.video_socket();
  const auto host = state.video_leg().host().address();
  std::array<std::uint8_t, receive_buffer_size> buffer{};
  while (co_await readable(*socket, state.token())) {
    take_datagrams(*socket, host, buffer, [&](std::span<std::uint8_t> datagram, bool truncated) {
      const auto now = task->now();
      state.on_video_datagram(datagram, truncated, now);
      state.send_feedback(now);
    });
  }
}

asio::awaitable<void> audio_loop(std::shared_ptr<Task> task) {
  auto& state = *task->state;
  auto socket = state.audio_socket();
  const auto host = state.audio_leg().host().address();
  std::array<std::uint8_t, receive_buffer_size> buffer{};
  while (co_await readable(*socket, state.token())) {
    take_datagrams(*socket, host, buffer,
                   [&](std::span<std::uint8_t> datagram, bool truncated) { state.on_audio_datagram(datagram, truncated); });
  }
}

asio::awaitable<void> interval_loop(std::shared_ptr<Task> task) {
  auto& state = *task->state;
  const auto here = co_await asio::this_coro::executor;
  asio::steady_timer timer(here);
  auto next_short = task->started;
  auto next_long = task->started;
  while (!state.token().is_cancelled()) {
    const auto at = Clock::now();
    if (at >= next_short) {
      state.tick_short(task->now());
      // Missed 20 ms ticks are caught up at once; a missed 500 ms tick pushes the next ones back.
      next_short += kShortTick;
    }
    if (at >= next_long) {
      state.tick_long(task->now());
      next_long = at + kLongTick;
    }
    timer.expires_at(std::min(next_short, next_long));
    std::array<runtime::Wait, 2> waits{
        runtime::Wait([&](runtime::WaitHandler h) { state.token().async_wait_cancelled(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { timer.async_wait(std::move(h)); })};
    const auto happened = co_await runtime::first_of(here, std::move(waits));
    if (happened[0]) break;
  }
}

asio::awaitable<void> run(std::shared_ptr<MediaReceiverState> state) {
  auto task = std::make_shared<Task>(Task{.state = std::move(state)});
  const auto strand = co_await asio::this_coro::executor;
  asio::co_spawn(strand, video_loop(task), asio::detached);
  asio::co_spawn(strand, audio_loop(task), asio::detached);
  asio::co_spawn(strand, interval_loop(task), asio::detached);
  co_return;
}

}  // namespace

std::expected<MediaHandles, session_core::error::SessionError> MediaReceiver::start(ReceiverStart start) {
  auto made = MediaReceiverState::make(start);
  if (!made) {
    start.ports.token.cancel();
    return std::unexpected(std::move(made.error()));
  }
  runtime::spawn(start.executor, run(std::move(made->first))).detach();
  return std::move(made->second);
}

}  // namespace vnc_engine::media
