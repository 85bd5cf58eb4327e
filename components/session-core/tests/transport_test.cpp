/*
 * Follows the path from an endpoint text to a connected socket: splitting the text, resolving the
 * name with retries and hints, racing connection attempts, and folding their failures into one
 * error. The pure helpers are checked with tables. The asynchronous operations run on a real
 * runtime started by the Transport fixture, while the test thread waits on futures. Scripted
 * resolvers and attempts with short pauses stand in for the system's, so tests can count calls and
 * bound elapsed times, and a log sink captures what was reported.
 */
#include "session_core/transport.hpp"

#include "logging/log.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>

namespace transport_test {

using namespace std::chrono_literals;
using namespace session_core::transport;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using asio::ip::address_v4;
using asio::ip::address_v6;
using asio::ip::make_address;
using std::chrono::steady_clock;

// Works for both families, because make_address also parses IPv6 text such as "::1". It throws on
// text that is not a numeric address.
SocketAddress v4(const char* address, std::uint16_t port) { return {make_address(address), port}; }

// ---- pure helpers -------------------------------------------------------------------------

TEST(IsLocalDomain, DecidesByTheHost) {
  // The suffix is matched without regard to case and may be followed by dots, as in "mac.local..".
  // Something must stand before it, so "local" and ".local" are not local names.
  const std::pair<const char*, bool> cases[] = {
      {"printer.local", true},  {"Printer.LOCAL", true}, {"mac.local.", true},       {"mac.local..", true},
      {"a.local", true},        {"fe80::1%2", false},    {"local", false},           {".local", false},
      {"example.com", false},   {"mac.localhost", false}, {"mac.lOcAl", true},       {"", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(is_local_domain(host), local) << host;
}

TEST(SplitEndpoint, ReadsTheHostAndThePortOnce) {
  // A closing bracket must be followed directly by a colon and the port, which rules out "[::1]80"
  // and "[::1].local:5900". Port 70000 fails because it does not fit in 16 bits.
  const std::pair<const char*, std::optional<HostAndPort>> cases[] = {
      {"127.0.0.1:5900", HostAndPort{"127.0.0.1", 5900}},
      {"[::1]:80", HostAndPort{"::1", 80}},
      {"[fe80::1%2]:5900", HostAndPort{"fe80::1%2", 5900}},
      {"mac.local.:5900", HostAndPort{"mac.local.", 5900}},
      {"fe80::1:5900", HostAndPort{"fe80::1", 5900}},  // unbracketed: the last colon splits
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:port", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"mac.local:", std::nullopt},
      {"[::1]80", std::nullopt},
      {"[::1].local:5900", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [endpoint, want] : cases) {
    const auto split = split_endpoint(endpoint);
    // Drops the error text so that one comparison covers both good and bad endpoints; the texts
    // are checked separately below.
    EXPECT_EQ(split ? std::optional(*split) : std::nullopt, want) << endpoint;
  }
  EXPECT_EQ(split_endpoint("127.0.0.1:port").error(), "invalid port value");
  EXPECT_EQ(split_endpoint("[::1]80").error(), "invalid socket address");
  // What the logs show: the endpoint written back, an IPv6 host in brackets.
  const std::pair<const char*, const char*> shown[] = {
      {"mac.local:5900", "mac.local:5900"}, {"[fe80::1%2]:5900", "[fe80::1%2]:5900"}, {"fe80::1:5900", "[fe80::1]:5900"}};
  for (const auto& [endpoint, text] : shown) EXPECT_EQ(endpoint_text(*split_endpoint(endpoint)), text);
}

TEST(SplitAddressFamilies, KeepsTheInputOrder) {
  // The families are interleaved and each has its higher address first, so a function that sorted
  // or failed to separate them would not pass.
  const std::vector<SocketAddress> addresses = {v4("10.0.0.2", 1), v4("::2", 1), v4("10.0.0.1", 1),
                                                v4("::1", 1)};
  const auto families = split_address_families(addresses);
  EXPECT_EQ(families.v4, (std::vector<SocketAddress>{v4("10.0.0.2", 1), v4("10.0.0.1", 1)}));
  EXPECT_EQ(families.v6, (std::vector<SocketAddress>{v4("::2", 1), v4("::1", 1)}));
}

// The first known reason makes the summary Single, and the same reason again leaves it so. A
// different or missing reason makes it Mixed, and nothing leads back from there. The last row
// shows that reasons compare with their payload: SignInRefused(1) followed by SignInRefused(2) is
// Mixed.
TEST(FoldAttemptError, FollowsTheSummaryTable) {
  using State = FailureSummary::State;
  const FailureSummary empty{};
  const FailureSummary refused{State::Single, FailureReason::ConnectionRefused};
  const FailureSummary mixed{State::Mixed, std::nullopt};
  const struct {
    FailureSummary before;
    std::optional<FailureReason> reason;
    FailureSummary after;
  } cases[] = {
      {empty, FailureReason::ConnectionRefused, refused},
      {empty, std::nullopt, mixed},
      {refused, FailureReason::ConnectionRefused, refused},
      {refused, FailureReason::TimedOut, mixed},
      {refused, std::nullopt, mixed},
      {mixed, FailureReason::ConnectionRefused, mixed},
      {mixed, std::nullopt, mixed},
      {{State::Single, FailureReason::SignInRefused(1)}, FailureReason::SignInRefused(2), mixed},
  };
  for (const auto& c : cases) {
    FailureSummary summary = c.before;
    fold_attempt_error(summary, c.reason);
    EXPECT_EQ(summary, c.after);
  }
}

TEST(SocketAddressOrder, IPv4FirstThenAddressThenPort) {
  std::vector<SocketAddress> addresses = {v4("::1", 5), v4("10.0.0.1", 9), v4("9.0.0.1", 80), v4("10.0.0.1", 2),
                                          v4("::", 7)};
  std::sort(addresses.begin(), addresses.end(), endpoint_less);
  EXPECT_EQ(addresses, (std::vector<SocketAddress>{v4("9.0.0.1", 80), v4("10.0.0.1", 2), v4("10.0.0.1", 9),
                                                   v4("::", 7), v4("::1", 5)}));
  EXPECT_EQ(endpoint_text(v4("192.0.2.7", 5900)), "192.0.2.7:5900");
  EXPECT_EQ(endpoint_text(v4("2001:db8::1", 5900)), "[2001:db8::1]:5900");
}

TEST(SystemResolve, AnswersNumericHostsAsTheyStand) {
  const auto numeric = system_resolve({"127.0.0.1", 5900});
  ASSERT_TRUE(numeric) << numeric.error();
  EXPECT_EQ(*numeric, (std::vector<SocketAddress>{v4("127.0.0.1", 5900)}));
  const auto v6 = system_resolve({"::1", 80});
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(*v6, (std::vector<SocketAddress>{v4("::1", 80)}));
}

// ---- asynchronous operations --------------------------------------------------------------

struct CapturedLine {
  std::string message;
  // The record's fields joined as "name=value " in their given order, so a test can search for a
  // piece such as "hints=1".
  std::string fields;
};

// Collects the transport's log records. Coroutines log from the runtime's threads while the test
// reads from its own, so the mutex guards each access to lines_.
class CaptureSink : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    // Records from other targets are dropped, because tests compare the exact number of lines.
    if (record.target != "session_core::transport") return;
    std::string fields;
    for (const auto& field : *record.fields) fields += fmt::format("{}={} ", field.name, field.value);
    std::lock_guard lock(mutex_);
    // The message is copied into an owned string, so the stored line does not depend on the record
    // after write returns.
    lines_.push_back({std::string(record.message), fields});
  }
  // Returns a copy made under the lock, which the caller can then walk through without holding it.
  std::vector<CapturedLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

// Gives each test a runtime of its own, with worker threads for coroutines and blocking threads
// for lookups, and a fresh capture sink. Test bodies stay on the test thread and block there, so
// the coroutines have to make progress on the runtime's threads.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    options.blocking_threads = 2;
    auto started = runtime::Runtime::start(options);
    ASSERT_TRUE(started) << started.error();
    rt = std::move(*started);
    sink = std::make_shared<CaptureSink>();
    logging::add_sink(sink);
  }
  void TearDown() override {
    // The sink is registered outside the fixture, so it has to be taken out here or it would go on
    // receiving records from later tests.
    logging::remove_sink(sink);
    rt->shutdown(2s);
  }

  // A future of the coroutine's result. co_spawn hands over a default-constructed value on
  // failure, which a socket does not have, so the result travels boxed; the handler is a plain
  // callback because use_future's executor trips clang over the socket's constructors.
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> op) {
    // An exception from op passes through here and reaches the completion handler in start as an
    // exception_ptr.
    co_return co_await std::move(op);
  }

  template <class T>
  std::future<std::optional<T>> start(asio::awaitable<T> op) {
    // Shared with the completion handler, which may run after start has returned and keeps the
    // promise alive until then.
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    asio::co_spawn(rt->executor(), boxed(std::move(op)), [promise](std::exception_ptr e, std::optional<T> value) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value(std::move(value));
      }
    });
    return future;
  }

  // Blocks the calling thread until the coroutine has finished. A coroutine that is still running
  // has no T to return, so running over the limit prints a message and ends the whole process
  // instead of failing one test.
  template <class T>
  T run(asio::awaitable<T> op, std::chrono::milliseconds limit = 10s) {
    auto future = start(std::move(op));
    if (future.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "coroutine did not finish in time\n");
      std::abort();
    }
    // get() rethrows what the coroutine threw. Otherwise the optional holds a value, since boxed
    // only completes normally with one.
    return std::move(*future.get());
  }

  // Reads the endpoint as an engine does when its session starts.
  auto resolve(std::string_view endpoint, std::vector<SocketAddress> hints, ResolveOptions options) {
    // A malformed endpoint is not rejected here: split_endpoint's error is handed on, and
    // resolve_host decides what it means, with or without hints.
    return run(resolve_host(rt->blocking_pool(), split_endpoint(endpoint), std::move(hints), std::move(options)));
  }

  std::unique_ptr<runtime::Runtime> rt;
  std::shared_ptr<CaptureSink> sink;
};

// A resolver that fails `failures` times and then answers `answer`; counts its calls.
struct ScriptedResolver {
  // Shared because resolver() captures by copy: each copy of the lambda raises the same counter
  // that the test reads afterwards.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // About a billion, so a default script fails on every call these tests make.
  int failures = 1 << 30;
  std::vector<SocketAddress> answer;

  Resolver resolver() const {
    return [calls = calls, failures = failures, answer = answer](const HostAndPort&) -> ResolveResult {
      // fetch_add returns the count before this call. With failures = 2, calls 0 and 1 fail and
      // the third one answers; with failures = 0 the first call already answers.
      if (calls->fetch_add(1) < failures) return std::unexpected(std::string("Name or service not known"));
      return answer;
    };
  }
};

ResolveOptions fast(Resolver resolver) {
  ResolveOptions options;
  options.resolver = std::move(resolver);
  options.retry_pause = 20ms;
  options.local_window = 300ms;
  return options;
}

TEST_F(Transport, ResolvedAddressesComeFirstThenEveryHint) {
  ScriptedResolver script{.failures = 0, .answer = {v4("10.0.0.1", 5900), v4("::1", 5900)}};
  const auto result = resolve("host.example:5900", {v4("10.0.0.9", 5900), v4("10.0.0.1", 5900)},
                              fast(script.resolver()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<SocketAddress>{v4("10.0.0.1", 5900), v4("::1", 5900), v4("10.0.0.9", 5900),
                                                 v4("10.0.0.1", 5900)}));
}

// A numeric address is answered in place: the same address the system gives, without a
// blocking thread (a pool that runs nothing any more still resolves it).
TEST_F(Transport, NumericAddressesNeedNoBlockingThread) {
  rt->blocking_pool().shutdown(1s);
  for (const auto& [endpoint, want] : {std::pair{"127.0.0.1:5900", v4("127.0.0.1", 5900)},
                                       std::pair{"[::1]:80", v4("::1", 80)}}) {
    const auto result = resolve(endpoint, {}, {});
    ASSERT_TRUE(result) << endpoint;
    EXPECT_EQ(*result, (std::vector<SocketAddress>{want})) << endpoint;
    EXPECT_EQ(*result, *system_resolve(*split_endpoint(endpoint))) << endpoint;
  }
  // The resolver is the default one here, so the name needs a pool thread and the shut-down pool
  // has none to give.
  EXPECT_FALSE(resolve("host.example:5900", {}, {})) << "a name still goes to the pool, which ran nothing";
}

TEST_F(Transport, LocalNameIsAskedAgainUntilTheWindowCloses) {
  ScriptedResolver script;
  const auto start = steady_clock::now();
  const auto result = resolve("mac.local:5900", {}, fast(script.resolver()));
  const auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SessionErrorKind::Connect);
  EXPECT_EQ(result.error().message, "the host name could not be resolved");
  EXPECT_EQ(result.error().reason, FailureReason::HostNameNotFound);
  EXPECT_GE(elapsed, 260ms);  // the last retry starts while elapsed + pause < window
  // A 20 ms pause fits 15 times into the 300 ms window, which puts 16 calls as the ceiling. The
  // low floor of five leaves room for a slow machine.
  EXPECT_GE(script.calls->load(), 5);
  EXPECT_LE(script.calls->load(), 16);
  const auto lines = sink->lines();
  // Each failed lookup writes one line. The first announces another try, while the last lacks that
  // ending because the window has closed.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(script.calls->load()));
  EXPECT_EQ(lines.front().message, "the system could not resolve the host name (Name or service not known); asking again");
  EXPECT_NE(lines.front().fields.find("endpoint=mac.local:5900"), std::string::npos);
  EXPECT_NE(lines.front().fields.find("elapsed_ms="), std::string::npos);
  EXPECT_EQ(lines.back().message, "the system could not resolve the host name (Name or service not known)");
}

TEST_F(Transport, LocalNameThatAppearsLaterResolves) {
  ScriptedResolver script{.failures = 2, .answer = {v4("10.0.0.5", 5900)}};
  const auto result = resolve("mac.local:5900", {}, fast(script.resolver()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<SocketAddress>{v4("10.0.0.5", 5900)}));
  EXPECT_EQ(script.calls->load(), 3);
}

TEST_F(Transport, DefaultPauseIsHalfASecond) {
  ScriptedResolver script{.failures = 1, .answer = {v4("10.0.0.5", 5900)}};
  // Not built with fast(), so the pause keeps its default. One failure then costs one full pause,
  // and the second call answers.
  ResolveOptions options;
  options.resolver = script.resolver();
  const auto start = steady_clock::now();
  const auto result = resolve("mac.local:5900", {}, options);
  ASSERT_TRUE(result);
  EXPECT_GE(steady_clock::now() - start, 500ms);
  EXPECT_EQ(script.calls->load(), 2);
}

TEST_F(Transport, FailedLookupFallsBackToHintsWithoutAskingAgain) {
  ScriptedResolver script;
  const auto result = resolve("mac.local:5900", {v4("10.0.0.7", 5900)}, fast(script.resolver()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<SocketAddress>{v4("10.0.0.7", 5900)}));
  // The name is a local one and the window would allow more tries, but a single known address is
  // enough to stop asking.
  EXPECT_EQ(script.calls->load(), 1);
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "the system could not resolve the host name (Name or service not known); trying the known addresses");
  EXPECT_NE(lines[0].fields.find("hints=1"), std::string::npos);
}

// The retry window applies to local names only: this host fails after one lookup even though it
// has no hints to fall back on.
TEST_F(Transport, OtherNamesAreAskedOnce) {
  ScriptedResolver script;
  const auto result = resolve("host.example:5900", {}, fast(script.resolver()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, FailureReason::HostNameNotFound);
  EXPECT_EQ(script.calls->load(), 1);
}

// A malformed endpoint, even a ".local" one, fails at once as the system's lookup of it would:
// no resolver is asked and nothing is asked again.
TEST_F(Transport, AMalformedEndpointFailsWithoutALookup) {
  // This resolver would answer at once if asked, so the error and the zero calls together prove
  // that it was skipped. The endpoint is malformed because it has no port.
  ScriptedResolver script{.failures = 0, .answer = {v4("10.0.0.5", 5900)}};
  const auto result = resolve("mac.local", {}, fast(script.resolver()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, FailureReason::HostNameNotFound);
  EXPECT_EQ(script.calls->load(), 0);
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "the system could not resolve the host name (invalid socket address)");
}

TEST_F(Transport, AMalformedEndpointWithHintsGoesToTheHints) {
  ScriptedResolver script{.failures = 0, .answer = {v4("10.0.0.5", 5900)}};
  const auto result = resolve("mac.local", {v4("10.0.0.7", 5900)}, fast(script.resolver()));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<SocketAddress>{v4("10.0.0.7", 5900)}));
  EXPECT_EQ(script.calls->load(), 0);
}

TEST_F(Transport, EmptyAnswerWithoutHintsMeansNoAddress) {
  ScriptedResolver script{.failures = 0, .answer = {}};
  const auto resolved = resolve("host.example:5900", {}, fast(script.resolver()));
  // An empty answer is a successful lookup. The error only arises in connect_any, with a reason of
  // its own that differs from HostNameNotFound.
  ASSERT_TRUE(resolved);
  const auto connected = run(connect_any(*resolved));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message, "the host name resolved to no address");
  EXPECT_EQ(connected.error().reason, FailureReason::HostNameHasNoAddress);
}

TEST_F(Transport, CancelledLookupLeavesWithoutWaitingForTheResolver) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared future, because the resolver lambda that captures it is copied into the options and a
  // plain std::future cannot be copied.
  auto released = release->get_future().share();
  ResolveOptions options;
  options.resolver = [released](const HostAndPort&) -> ResolveResult {
    released.wait();
    return std::vector<SocketAddress>{};
  };
  runtime::CancellationToken token;
  auto& pool = rt->blocking_pool();
  auto future = start(runtime::race(token, resolve_host(pool, split_endpoint("mac.local:5900"), {}, options)));
  // Gives the lookup time to enter the resolver, so that the cancellation meets a pool thread that
  // is really blocked.
  std::this_thread::sleep_for(50ms);
  token.cancel();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(*future.get());
  // Only now may the resolver return. Without this the pool thread would still be waiting when the
  // test is over and the runtime shuts down.
  release->set_value();
}

// ---- connection racing against loopback listeners -----------------------------------------

class Listener {
 public:
  // Port 0 lets the system choose a free port, which address() then reports. No accept call is
  // needed: the system completes connections to a listening socket by itself.
  explicit Listener(const char* address) : acceptor_(io_, SocketAddress(make_address(address), 0)) {
    acceptor_.listen();
  }
  SocketAddress address() const { return acceptor_.local_endpoint(); }

 private:
  // Must stay declared before acceptor_, which is built from it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

// A port on which nothing listens, on both loopback addresses.
std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, SocketAddress(make_address("127.0.0.1"), 0));
  // Bound but never listening, and closed again on return. The number is only free at that moment;
  // nothing reserves it for the test.
  return probe.local_endpoint().port();
}

// Wraps the real attempt: records each address, and for addresses in `scripted` waits and then
// either fails with the given error or (with no error) connects for real.
struct Script {
  struct Step {
    SocketAddress address;
    std::chrono::milliseconds delay;
    std::error_code error;
  };
  std::vector<Step> steps;
  // Attempts can run on both worker threads at once, so attempted grows under this lock. Tests
  // fill steps before the race starts and read attempted once the result is in.
  std::mutex mutex;
  std::vector<SocketAddress> attempted;
  // Counts waits cut short by cancellation. It is atomic because tests poll it while attempts may
  // still be winding down.
  std::atomic<int> aborted{0};
};

// Both parameters are taken by value, so the coroutine frame owns them and they outlive the call
// that created it.
asio::awaitable<AttemptResult> scripted_attempt(std::shared_ptr<Script> script, SocketAddress address) {
  // The matching step is copied out and the lock released before the first co_await. A lock held
  // across a suspension could be released on another thread. If an address has several steps, the
  // last one wins.
  std::optional<Script::Step> step;
  {
    std::lock_guard lock(script->mutex);
    script->attempted.push_back(address);
    for (const auto& s : script->steps)
      if (s.address == address) step = s;
  }
  if (step) {
    if (step->delay > 0ms) {
      asio::steady_timer timer(co_await asio::this_coro::executor, step->delay);
      // as_tuple delivers the timer's error code as a value instead of an exception, so a
      // cancelled wait can be counted before the attempt ends.
      const auto [code] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (code == asio::error::operation_aborted) {
        ++script->aborted;
        co_return std::unexpected(code);
      }
    }
    if (step->error) co_return std::unexpected(step->error);
  }
  co_return co_await connect_attempt(address);
}

ConnectOptions scripted(std::shared_ptr<Script> script) {
  ConnectOptions options;
  // The lambda holds its own reference to the script and passes one to each attempt, so an attempt
  // that outlasts the test body still has a valid script.
  options.attempt = [script](SocketAddress address) { return scripted_attempt(script, address); };
  options.retry_pause = 20ms;
  options.unreachable_window = 200ms;
  return options;
}

TEST_F(Transport, ConnectsToAListeningAddress) {
  Listener listener("127.0.0.1");
  auto connected = run(connect_any({listener.address()}));
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(connected->remote_endpoint(), listener.address());
}

TEST_F(Transport, RefusedEverywhereListsEveryAddress) {
  const auto port = closed_port();
  const auto result = run(connect_any({v4("::1", port), v4("127.0.0.1", port)}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SessionErrorKind::Connect);
  // The IPv6 address was passed first but is listed second. Both addresses failed for the same
  // reason, so the error keeps that reason and show_message stays false.
  EXPECT_EQ(result.error().message, fmt::format("no address reachable (127.0.0.1:{0}: the server refused the "
                                                "connection; [::1]:{0}: the server refused the connection)",
                                                port));
  EXPECT_EQ(result.error().reason, FailureReason::ConnectionRefused);
  EXPECT_FALSE(result.error().show_message);
}

TEST_F(Transport, IPv4SuccessMeansIPv6IsNeverTried) {
  Listener v4_listener("127.0.0.1");
  Listener v6_listener("::1");
  auto script = std::make_shared<Script>();
  auto connected = run(connect_any({v6_listener.address(), v4_listener.address()}, scripted(script)));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->remote_endpoint(), v4_listener.address());
  // The IPv6 listener was first in the list and would have accepted, so a single attempted address
  // shows that the IPv4 family goes first and its success ends the search.
  EXPECT_EQ(script->attempted, (std::vector<SocketAddress>{v4_listener.address()}));
}

TEST_F(Transport, IPv6IsTriedWhenIPv4Fails) {
  Listener v6_listener("::1");
  const auto port = closed_port();
  auto connected = run(connect_any({v6_listener.address(), v4("127.0.0.1", port)}));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->remote_endpoint(), v6_listener.address());
}

TEST_F(Transport, SlowSuccessBeatsAnImmediateRefusal) {
  Listener listener("127.0.0.1");
  auto script = std::make_shared<Script>();
  // Holds the good address back for 100 ms while the other one is refused at once, so an early
  // failure must not decide the race.
  script->steps.push_back({listener.address(), 100ms, {}});
  auto connected = run(connect_any({listener.address(), v4("127.0.0.1", closed_port())}, scripted(script)));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->remote_endpoint(), listener.address());
}

TEST_F(Transport, WinnerAbortsTheOtherAttempts) {
  Listener listener("127.0.0.1");
  auto script = std::make_shared<Script>();
  const auto stuck = v4("127.0.0.2", 9);
  // No error is set, but the 10 s wait is twice the 5 s bound below, so connect_any cannot have
  // waited for this attempt.
  script->steps.push_back({stuck, 10s, {}});
  const auto start = steady_clock::now();
  auto connected = run(connect_any({stuck, listener.address()}, scripted(script)));
  ASSERT_TRUE(connected);
  EXPECT_LT(steady_clock::now() - start, 5s);
  // The abort is counted on a worker thread and may come after the result, so this polls for up to
  // 200 times 5 ms, about one second.
  for (int i = 0; i < 200 && script->aborted == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(script->aborted, 1);
}

TEST_F(Transport, DifferingFailuresAreShownPerAddress) {
  const auto port = closed_port();
  auto script = std::make_shared<Script>();
  const auto slow = v4("127.0.0.2", port);
  script->steps.push_back({slow, 0ms, std::make_error_code(std::errc::timed_out)});
  // One timeout and one refusal make the reasons differ. The error then falls back to
  // NoAddressReachable and sets show_message, because no single reason describes what happened.
  const auto result = run(connect_any({slow, v4("127.0.0.1", port), v4("127.0.0.1", port)}, scripted(script)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, FailureReason::NoAddressReachable);
  EXPECT_TRUE(result.error().show_message);
  EXPECT_NE(result.error().message.find(fmt::format("127.0.0.1:{}: the server refused the connection", port)),
            std::string::npos);
  EXPECT_NE(result.error().message.find(fmt::format("127.0.0.2:{}: the server did not answer in time", port)),
            std::string::npos);
  EXPECT_EQ(script->attempted.size(), 2u);  // the duplicate was tried once
}

// Every address host-unreachable: passes repeat until the window closes; the message lists the
// last pass only. Network-unreachable is not retried.
TEST_F(Transport, OnlyHostUnreachableRepeatsThePass) {
  const struct {
    const char* label;
    std::error_code error;
    bool repeats;
  } cases[] = {
      {"host unreachable", std::error_code(EHOSTUNREACH, asio::error::get_system_category()), true},
      {"network unreachable", std::error_code(ENETUNREACH, asio::error::get_system_category()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto script = std::make_shared<Script>();
    const auto a = v4("127.0.0.1", 1);
    const auto b = v4("::1", 1);
    script->steps = {{a, 0ms, c.error}, {b, 0ms, c.error}};
    const auto start = steady_clock::now();
    const auto result = run(connect_any({a, b}, scripted(script)));
    const auto elapsed = steady_clock::now() - start;
    ASSERT_FALSE(result);
    // Both error codes lead to the same reason and the same text, so only the number of attempts
    // tells the two cases apart.
    EXPECT_EQ(result.error().reason, FailureReason::HostUnreachable);
    EXPECT_FALSE(result.error().show_message);
    EXPECT_EQ(result.error().message,
              "no address reachable (127.0.0.1:1: the host cannot be reached; [::1]:1: the host cannot be reached)");
    if (c.repeats) {
      // The 200 ms window has room for roughly ten passes of two addresses with 20 ms pauses.
      // Eight attempts, or four passes, is a loose lower bound for a slow machine.
      EXPECT_GE(script->attempted.size(), 8u);
      EXPECT_GE(elapsed, 160ms);
    } else {
      EXPECT_EQ(script->attempted.size(), 2u);
    }
  }
}

TEST_F(Transport, UnreachablePassRepeatsAfterHalfASecond) {
  auto script = std::make_shared<Script>();
  const auto a = v4("127.0.0.1", 1);
  script->steps = {{a, 0ms, std::error_code(EHOSTUNREACH, asio::error::get_system_category())}};
  // Filled in by hand because scripted() would shorten the pause. The second pass starts after
  // about 500 ms, and another pause would only end when the 1000 ms window does.
  ConnectOptions options;
  options.attempt = [script](SocketAddress address) { return scripted_attempt(script, address); };
  options.unreachable_window = 1000ms;  // room for exactly one repeat after the default pause
  const auto start = steady_clock::now();
  const auto result = run(connect_any({a}, options));
  ASSERT_FALSE(result);
  EXPECT_GE(steady_clock::now() - start, 500ms);
  EXPECT_EQ(script->attempted.size(), 2u);
}

asio::awaitable<AttemptResult> throwing_attempt(SocketAddress) {
  throw std::runtime_error("no socket for you");
  // Never reached, but the co_return makes this function a coroutine. Without it the exception
  // would leave the call itself instead of appearing when the attempt is awaited.
  co_return std::unexpected(std::error_code());
}

TEST_F(Transport, AttemptWithoutAResultCountsAsMixed) {
  ConnectOptions options;
  options.attempt = throwing_attempt;
  const auto result = run(connect_any({v4("127.0.0.1", 1)}, options));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no address reachable (127.0.0.1:1: connection attempt did not run)");
  // An exception carries no error code to take a reason from, so even a single address ends with
  // the general reason and a message that is shown.
  EXPECT_EQ(result.error().reason, FailureReason::NoAddressReachable);
  EXPECT_TRUE(result.error().show_message);
}

TEST_F(Transport, CancellingConnectAnyAbortsItsAttempts) {
  auto script = std::make_shared<Script>();
  const auto a = v4("127.0.0.1", 1);
  const auto b = v4("127.0.0.2", 1);
  // Both addresses are IPv4, so their attempts run side by side; an IPv6 address would still be
  // waiting for its turn and could not be counted as aborted.
  script->steps = {{a, 10s, {}}, {b, 10s, {}}};
  runtime::CancellationToken token;
  auto future = start(runtime::race(token, connect_any({a, b}, scripted(script))));
  // Lets both attempts reach their timers first, since only a wait that has begun and is then cut
  // short raises aborted.
  std::this_thread::sleep_for(50ms);
  token.cancel();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(*future.get());
  for (int i = 0; i < 200 && script->aborted < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(script->aborted, 2);
}

}  // namespace transport_test
