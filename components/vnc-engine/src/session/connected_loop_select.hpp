// Waiting on several operations at once. Every operation is run to its end (the first one to
// complete cancels the others), and every result that did arrive is handed back, so that a
// command taken or bytes read by a losing branch are never lost.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

namespace vnc_engine::session::actor::detail {

struct Done {};

template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

inline asio::awaitable<std::optional<Done>> optional_of(asio::awaitable<void> op) {
  co_await std::move(op);
  co_return std::optional<Done>(Done{});
}

template <class T>
struct Completed {
  using type = T;
};
template <>
struct Completed<void> {
  using type = Done;
};

template <class Tuple, std::size_t... I>
auto take_results(Tuple& raw, std::index_sequence<I...>) {
  const auto& order = std::get<0>(raw);
  // An exception of the branch that ended first is a real failure; the others were cancelled.
  std::exception_ptr first;
  ((order[0] == I ? (void)(first = std::get<1 + 2 * I>(raw)) : (void)0), ...);
  if (first) {
    try {
      std::rethrow_exception(first);
    } catch (const std::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
  }
  return std::make_tuple(std::move(std::get<2 + 2 * I>(raw))...);
}

// A tuple with one optional per operation: present when that operation completed.
template <class... T>
asio::awaitable<std::tuple<std::optional<typename Completed<T>::type>...>> first_completion(
    asio::awaitable<T>... ops) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto raw = co_await asio::experimental::make_parallel_group(
                 asio::co_spawn(strand, optional_of(std::move(ops)), asio::experimental::deferred)...)
                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return take_results(raw, std::index_sequence_for<T...>{});
}

}  // namespace vnc_engine::session::actor::detail
