/*
 * Pushes input events through the client's real sending path and checks what an in-process
 * LibVNCServer decodes at the far end of a loopback TCP connection. An event goes from the
 * application side of the route into the outbox, from which the socket writer task puts it on the
 * wire; the server's callbacks then turn it into a short string in the Recorder. The fixture must
 * finish the blocking handshake before it spawns the writer, because the writer sends only input.
 * Callbacks run on the server's threads while the tests wait on their own, so the Recorder's mutex
 * and condition variable are the meeting point.
 */
#include "rfb_protocol/client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session_core/input.hpp"
#include "vnc_engine/outbound.hpp"
#include "view/input/key_translate.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rfb/rfb.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <memory>
#include <optional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace in = session_core::input;
using namespace std::chrono_literals;
using namespace vnc_engine::outbound;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;
namespace key = vnc_engine::session::input::key;

// What the server saw, as "K+ffe1" / "P1@10,20".
struct Recorder {
  // Guards both events and has_client.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool has_client = false;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  // Returns a copy of everything recorded, which may be more than count, or fewer once 10 s have
  // passed, so callers must check the size themselves. A count of 0 is met at once and gives a
  // snapshot.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    return events;
  }
};

// Loopback ports are shared with whatever else runs on the machine: one client only.
rfbNewClientAction on_new_client(rfbClientPtr client) {
  // The cast relies on InputServer storing the address of its recorder in screenData before the
  // server starts; the key and pointer callbacks depend on the same.
  auto* recorder = static_cast<Recorder*>(client->screen->screenData);
  std::lock_guard lock(recorder->mutex);
  if (recorder->has_client) return RFB_CLIENT_REFUSE;
  // The flag is never cleared, so a second connection is refused even after the first has closed.
  recorder->has_client = true;
  return RFB_CLIENT_ACCEPT;
}

void on_key(rfbBool down, rfbKeySym keysym, rfbClientPtr client) {
  static_cast<Recorder*>(client->screen->screenData)->add(fmt::format("K{}{:x}", down ? '+' : '-', keysym));
}

void on_pointer(int mask, int x, int y, rfbClientPtr client) {
  // The mask is the whole button state, one bit per button: 1 is the left button, 8 (bit 3) is a
  // wheel step up, and 0 means nothing is held, which is also how a plain move looks.
  static_cast<Recorder*>(client->screen->screenData)->add(fmt::format("P{}@{},{}", mask, x, y));
}

std::uint16_t free_loopback_port(asio::io_context& io) {
  // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
  // server but also leaves a moment in which another process can take it.
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// A server on a loopback port that was free a moment ago; another port is tried when someone
// took it in between.
class InputServer {
 public:
  explicit InputServer(asio::io_context& io) : frame_(64 * 48 * 4, 0) {
    rfbLogEnable(0);
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = free_loopback_port(io);
      screen_ = rfbGetScreen(nullptr, nullptr, 64, 48, 8, 3, 4);
      screen_->frameBuffer = frame_.data();
      screen_->screenData = &recorder;
      screen_->newClientHook = on_new_client;
      screen_->kbdAddEvent = on_key;
      screen_->ptrAddEvent = on_pointer;
      screen_->port = port;
      screen_->ipv6port = 0;
      screen_->listenInterface = htonl(INADDR_LOOPBACK);
      // With automatic port choice off, the server either gets exactly the probed port or fails,
      // and the listenSock check below sees the failure.
      screen_->autoPort = FALSE;
      screen_->httpPort = 0;
      rfbInitServer(screen_);
      if (screen_->listenSock >= 0) break;
      // Each attempt builds a new screen, so the failed one is released here; the null left behind
      // after the last attempt is what the check below the loop tests.
      rfbScreenCleanup(screen_);
      screen_ = nullptr;
    }
    if (screen_ == nullptr) {
      ADD_FAILURE() << "no loopback port for the test server";
      // ADD_FAILURE alone would let the constructor go on and hand a null screen to the event
      // loop.
      std::abort();
    }
    // TRUE runs the loop in a background thread, so the constructor returns while the server goes
    // on serving.
    rfbRunEventLoop(screen_, 10000, TRUE);
  }
  ~InputServer() {
    // Clients are disconnected before the screen is freed. The recorder and the frame buffer are
    // members, so they outlive both calls.
    rfbShutdownServer(screen_, TRUE);
    rfbScreenCleanup(screen_);
  }
  InputServer(const InputServer&) = delete;
  InputServer& operator=(const InputServer&) = delete;

  Recorder recorder;
  std::uint16_t port = 0;

 private:
  // The screen holds a raw pointer into this vector, which must therefore not be resized while the
  // server runs.
  std::vector<char> frame_;
  rfbScreenInfoPtr screen_ = nullptr;
};

// Version 3.8, no security, ClientInit and ServerInit, done with blocking reads.
void handshake(asio::ip::tcp::socket& socket) {
  // The assertions here return from this function only, so the caller wraps it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  std::array<std::uint8_t, 12> banner{};
  asio::read(socket, asio::buffer(banner));
  ASSERT_EQ(std::string(banner.begin(), banner.begin() + 4), "RFB ");
  const auto reply = rfb_protocol::types::RfbVersion::banner(3, 8);
  asio::write(socket, asio::buffer(reply));
  // The server sends a count and then that many security types, of which 1 is None. A count of 0
  // leaves the list empty and fails the assertion below.
  std::uint8_t count = 0;
  asio::read(socket, asio::buffer(&count, 1));
  std::vector<std::uint8_t> types(count);
  asio::read(socket, asio::buffer(types));
  ASSERT_NE(std::find(types.begin(), types.end(), 1), types.end());
  const std::uint8_t none = 1;
  asio::write(socket, asio::buffer(&none, 1));
  // Version 3.8 sends a security result even for None; four zero bytes mean success.
  std::array<std::uint8_t, 4> result{};
  asio::read(socket, asio::buffer(result));
  ASSERT_EQ(result, (std::array<std::uint8_t, 4>{}));
  const std::uint8_t shared = 1;
  asio::write(socket, asio::buffer(&shared, 1));
  std::array<std::uint8_t, 24> init{};
  asio::read(socket, asio::buffer(init));
  // ServerInit is 24 fixed bytes whose last four hold the name length, high byte first: 0, 0, 1, 2
  // gives 258. The limit below keeps a misread length from causing a huge allocation.
  const std::size_t name_length = static_cast<std::size_t>(init[20]) << 24 | init[21] << 16 | init[22] << 8 | init[23];
  ASSERT_LT(name_length, 4096u);
  std::vector<std::uint8_t> name(name_length);
  asio::read(socket, asio::buffer(name));
}

in::KeyEvent key_event(std::uint8_t code, bool pressed, std::uint32_t character = in::no_character) {
  return in::KeyEvent{character, pressed, false, code};
}

// A connection to the server with the outbox and the socket writer of a session.
class InputReachesServer : public testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start(runtime::RuntimeOptions{2, "vnc-input-test", 1});
    ASSERT_TRUE(started.has_value());
    rt_ = std::move(*started);
    server_ = std::make_unique<InputServer>(rt_->io_context());
    socket_ = std::make_unique<asio::ip::tcp::socket>(rt_->io_context());
    socket_->connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server_->port));
    ASSERT_NO_FATAL_FAILURE(handshake(*socket_));
    route_.session->attach(outbox_);
    auto stream = tcp_write_half(*socket_);
    ASSERT_TRUE(stream.has_value());
    WriterState writer;
    writer.bytes_written = written_;
    writer.stream = *stream;
    writer.outbox = outbox_;
    // A child token lets cancelling session_token_ stop the writer.
    writer.cancel = session_token_.child();
    task_.emplace(runtime::spawn(rt_->executor(), socket_writer_task(std::move(writer))));
  }
  void TearDown() override {
    session_token_.cancel();
    // TearDown also runs when SetUp stopped at an assertion, in which case no task exists yet.
    if (task_) (void)task_->join_for(10s);
    route_.session->detach();
  }

  // Members are destroyed in reverse order, so the runtime, declared first, outlives the socket
  // that uses its io_context.
  std::unique_ptr<runtime::Runtime> rt_;
  std::unique_ptr<InputServer> server_;
  std::unique_ptr<asio::ip::tcp::socket> socket_;
  std::shared_ptr<Outbox> outbox_ = Outbox::create(vnc_engine::session::input::InputState{}, false);
  decltype(in::InputRoute::create()) route_ = in::InputRoute::create();
  runtime::CancellationToken session_token_;
  std::shared_ptr<std::atomic<std::uint64_t>> written_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The expressions inside decltype are never evaluated; they only name the type of handle that
  // spawn returns for this task.
  std::optional<decltype(runtime::spawn(std::declval<asio::any_io_executor>(), socket_writer_task(WriterState{})))> task_;
};

TEST_F(InputReachesServer, KeysPointerAndTheFinalReleasesArriveInOrder) {
  auto& server = *server_;
  auto& route = route_;
  auto& task = *task_;
  auto& session_token = session_token_;
  auto& written = written_;
  // KeyA goes down as 'A' and comes up as 'a' because Shift was let go in between, yet the server
  // must see K-41: a release has to name the keysym that was pressed. Control is left held for the
  // cancellation step.
  const in::InputEvent events[] = {
      key_event(key::ShiftLeft, true),
      key_event(key::KeyA, true, 'A'),
      key_event(key::ShiftLeft, false),
      key_event(key::KeyA, false, 'a'),
      in::TextEvent{0xE9},
      in::ButtonEvent{10, 20, in::Button::Left, 1, true},
      in::ButtonEvent{10, 20, in::Button::Left, 0, false},
      in::ScrollEvent{0, 1, 0, 0, 0, 0, false, false},
      key_event(key::ControlLeft, true),
  };
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(route.application->move_pointer({double(i), double(i), 0}).has_value());
  for (const auto& event : events) ASSERT_TRUE(route.application->send(event).has_value());
  // Moves coalesce: the writer sends some of them, in order, always the newest last.
  const std::vector<std::string> sent = {"K+ffe1",   "K+41",     "K-ffe1",   "K-41",     "K+e9",  "K-e9",
                                         "P1@10,20", "P0@10,20", "P8@10,20", "P0@10,20", "K+ffe3"};
  // Counts the leading moves. The moves sent have equal coordinates, so P0@10,20 can only come
  // from the button or scroll events: P0@3,3, P0@49,49, K+ffe1 gives 2.
  auto moves_then = [](const std::vector<std::string>& seen) {
    std::size_t moves = 0;
    while (moves < seen.size() && seen[moves].starts_with("P0@") && seen[moves] != "P0@10,20") ++moves;
    return moves;
  };
  // The number of moves is not known beforehand, so the total to wait for isn't either. With a
  // tail of 11 and 5 moves, the 12 events first waited for are too few, and the loop polls until
  // there are 16. On giving up it returns what has arrived, for the assertions to show.
  auto wait_for_tail = [&](const std::vector<std::string>& tail) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto seen = server.recorder.wait_for(tail.size() + 1);
      const std::size_t moves = moves_then(seen);
      if (seen.size() >= moves + tail.size()) return seen;
      std::this_thread::sleep_for(20ms);
    }
    return server.recorder.wait_for(0);
  };
  auto seen = wait_for_tail(sent);
  std::size_t moves = moves_then(seen);
  ASSERT_GE(moves, 1u);
  EXPECT_EQ(seen[moves - 1], "P0@49,49");
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(moves), seen.end()), sent);

  // Ending the session while Control is held still lets the host see it released.
  session_token.cancel();
  auto ended = task.join_for(10s);
  // The outer result says whether the task ended in time, the inner one how it ended; cancellation
  // is expected as an error.
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->has_value());
  EXPECT_EQ(ended->error(), SessionError::cancelled());
  auto with_release = sent;
  with_release.push_back("K-ffe3");
  seen = wait_for_tail(with_release);
  EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(moves), seen.end()), with_release);
  // An RFB pointer event takes 6 bytes and a key event 8. The tail's 8 key and 4 pointer events
  // make 88, plus 6 per move. The handshake bypassed the writer and is not counted.
  std::uint64_t expected_bytes = 0;
  for (const auto& event : seen) expected_bytes += event[0] == 'P' ? 6 : 8;
  EXPECT_EQ(written->load(), expected_bytes);
  EXPECT_EQ(route.application->send(key_event(key::KeyA, true, 'a')), std::unexpected(in::InputRefusal::Closed));
}

// The window system's key messages, translated as the session view does, reach a real server as
// these keysyms: one Caps_Lock tap per press of the key whichever way it turns the lock, and the
// keypad as digits with NumLock on and as navigation keys without.
TEST_F(InputReachesServer, LockKeysAndTheKeypadArriveAsTheLockStatesSay) {
  // One key state serves all the cases, so it carries over from each message to the next.
  keyboard::evdev::KeyState keys;
  const std::uint32_t caps_on = keyboard::evdev::kCapsLockModifier;
  struct Case {
    const char* name;
    unsigned evdev;
    std::uint32_t keysym;     // what the window system reported
    std::uint32_t modifiers;  // before the event
    std::uint32_t character;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"CapsLockTurnedOn", KEY_CAPSLOCK, 0xFFE5, 0, in::no_character, {"K+ffe5", "K-ffe5"}},
      {"CapsLockTurnedOff", KEY_CAPSLOCK, 0xFFE5, caps_on, in::no_character, {"K+ffe5", "K-ffe5"}},
      {"Keypad7NumLockOn", KEY_KP7, 0xFFB7, 0x10, '7', {"K+ffb7", "K-ffb7"}},
      {"Keypad7NumLockOff", KEY_KP7, 0xFF95, 0, in::no_character, {"K+ff50", "K-ff50"}},
      {"Keypad0NumLockOff", KEY_KP0, 0xFF9E, 0, in::no_character, {"K+ff63", "K-ff63"}},
      {"KeypadDotNumLockOff", KEY_KPDOT, 0xFF9F, 0, in::no_character, {"K+ffff", "K-ffff"}},
      {"Keypad3NumLockOff", KEY_KP3, 0xFF9B, 0, in::no_character, {"K+ff56", "K-ff56"}},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // A press and a release, as the window system reports every press of a key.
    for (bool pressed : {true, false}) {
      // Window system keycodes are the evdev codes plus 8: KEY_CAPSLOCK, 58, is reported as 66.
      const keyboard::evdev::KeyMessage message{c.evdev + 8, pressed, false, c.character, c.keysym, c.modifiers};
      if (auto event = keyboard::evdev::key_event(keys, message)) {
        ASSERT_TRUE(route_.application->send(*event).has_value()) << c.name;
      }
    }
    // The recorder is never emptied, so the expectation grows with it: two events after the first
    // case, four after the second. Waiting within each case ties a mismatch to its name.
    expected.insert(expected.end(), c.seen.begin(), c.seen.end());
    const auto seen = server_->recorder.wait_for(expected.size());
    ASSERT_EQ(seen, expected) << c.name;
  }
  // Nothing more arrives late.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->recorder.wait_for(0).size(), expected.size());
}

}  // namespace
