#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "rdp_engine/clipboard/bridge.hpp"
#include "rdp_engine/dib/dib.hpp"

// Named: the tests build as one unity batch, where file-local names meet.
namespace clipboard_bridge_test {

using namespace rdp_engine::clipboard;
using session_core::ClipboardContent;
using session_core::ClipboardFlavors;
using Bytes = std::vector<std::uint8_t>;

// What the bridge asked of the library, in order.
struct Call {
  enum class Kind { Capabilities, Announce, Acknowledge, Request, Answer } kind;
  std::vector<ClientFormat> formats{};
  std::uint32_t format = 0;
  std::optional<Bytes> data{};
};

class FakeLibrary final : public ClipboardLibrary {
 public:
  std::expected<std::size_t, std::string> send_capabilities() override { return take({Call::Kind::Capabilities}, 24); }
  std::expected<std::size_t, std::string> announce(std::span<const ClientFormat> formats) override {
    return take({Call::Kind::Announce, {formats.begin(), formats.end()}}, 8 + formats.size() * 6);
  }
  std::expected<std::size_t, std::string> acknowledge_formats() override { return take({Call::Kind::Acknowledge}, 8); }
  std::expected<std::size_t, std::string> request(std::uint32_t format) override {
    return take({Call::Kind::Request, {}, format}, 12);
  }
  std::expected<std::size_t, std::string> answer(std::optional<std::span<const std::uint8_t>> data) override {
    return take({Call::Kind::Answer, {}, 0, data ? std::optional<Bytes>(std::in_place, data->begin(), data->end()) : std::nullopt},
                8 + (data ? data->size() : 0));
  }

  std::vector<Call> calls;
  bool refuse = false;

 private:
  std::expected<std::size_t, std::string> take(Call call, std::size_t length) {
    if (refuse) return std::unexpected(std::string("not ready"));
    calls.push_back(std::move(call));
    return length;
  }
};

Bytes utf16(std::u16string_view text) {
  Bytes out;
  for (char16_t u : text) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

class Bridge : public testing::Test {
 protected:
  Bridge() {
    logging::set_filter(logging::Filter::parse("debug"));
    logging::add_sink(capture);
  }
  ~Bridge() override {
    logging::remove_sink(capture);
    logging::set_filter(logging::Filter());
  }

  void queue(ChannelEvent e) { backend.events.push_back(std::move(e)); }
  // The host's channel opens and the client offers `flavors`.
  void open(std::optional<ClipboardFlavors> flavors = std::nullopt) {
    if (flavors) {
      ASSERT_TRUE(bridge.offer(nullptr, *flavors));
    }
    queue(event::Ready{});
    queue(event::FormatListRequested{});
    ASSERT_TRUE(bridge.process_events(&link));
    library.calls.clear();
  }
  void host_offers(std::vector<HostFormat> formats) {
    queue(event::HostFormats{summarise(formats)});
    ASSERT_TRUE(bridge.process_events(&link));
  }
  std::shared_ptr<const session_core::RemoteClipboard> record() { return host_clipboard.borrow(); }
  bool logged(std::string_view message) const { return capture->logged(message); }
  std::vector<std::uint32_t> requested() const {
    std::vector<std::uint32_t> ids;
    for (const auto& c : library.calls)
      if (c.kind == Call::Kind::Request) ids.push_back(c.format);
    return ids;
  }
  std::vector<std::optional<Bytes>> answers() const {
    std::vector<std::optional<Bytes>> out;
    for (const auto& c : library.calls)
      if (c.kind == Call::Kind::Answer) out.push_back(c.data);
    return out;
  }

  FakeLibrary library;
  ChannelBackend backend;
  ClipboardRoom room;
  ClipboardLink link{library, backend, room};
  ClipboardBridge bridge;
  HostClipboardWatch::Receiver host_clipboard = bridge.host_clipboard();
  runtime::Watch<std::uint64_t>::Receiver host_requests = bridge.host_requests();
  std::shared_ptr<unit_testing::LogCapture> capture = std::make_shared<unit_testing::LogCapture>(kLogTarget);
};

TEST(ClipboardSummary, NamesCountWithoutRegardToCaseAndPngComesBeforeBitmaps) {
  using F = RdpClipboardFormat;
  const struct {
    const char* name;
    std::vector<HostFormat> formats;
    HostFormatSummary summary;
  } cases[] = {
      {"PNG, DIBV5, DIB", {{8, ""}, {17, ""}, {49156, "PNG"}}, {false, std::pair{F::Png, 49156u}, {}}},
      {"only DIB", {{8, ""}, {13, ""}}, {true, std::pair{F::Bitmap, 8u}, {}}},
      {"DIBV5 before DIB", {{8, ""}, {17, ""}}, {false, std::pair{F::Bitmap, 17u}, {}}},
      {"Png and capitals", {{50000, "Png"}, {50001, "RICH TEXT FORMAT"}}, {false, std::pair{F::Png, 50000u}, 50001u}},
      {"only CF_TEXT", {{1, ""}, {7, ""}}, {}},
      {"names that only start alike", {{50000, "PNG2"}, {50001, "Rich Text"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(summarise(c.formats), c.summary) << c.name;
}

TEST(ClipboardText, CrossesWithItsLineEndsAndUnitsAsTheHostKeepsThem) {
  const struct {
    std::u16string host;
    std::string text;
  } from_host[] = {
      {u"a\r\nb\rc", "a\nb\rc"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {u"x\xD800y", "x\xEF\xBF\xBDy"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : from_host) EXPECT_EQ(text_from_host(utf16(c.host)), c.text);
  Bytes odd = utf16(u"hi");
  odd.push_back('!');
  EXPECT_EQ(text_from_host(odd), "hi");

  const struct {
    std::string text;
    std::u16string units;
  } to_host[] = {
      {"a\nb", std::u16string(u"a\r\nb\0", 5)},
      {"a\r\nb", std::u16string(u"a\r\nb\0", 5)},
      {"\xF0\x9F\x98\x80", std::u16string(u"\xD83D\xDE00\0", 3)},
  };
  for (const auto& c : to_host) EXPECT_EQ(text_for_host(c.text), utf16(c.units)) << c.text;
}

TEST_F(Bridge, ReadyThenTheListRequestSendCapabilitiesAndTheOfferedFormats) {
  ASSERT_TRUE(bridge.offer(nullptr, {true, true, false, true}));
  queue(event::Ready{});
  queue(event::FormatListRequested{});
  ASSERT_TRUE(bridge.process_events(&link));
  ASSERT_EQ(library.calls.size(), 2u);
  EXPECT_EQ(library.calls[0].kind, Call::Kind::Capabilities);
  EXPECT_EQ(library.calls[1].formats, (std::vector<ClientFormat>{
                                          {13, ""}, {49360, "PNG"}, {17, ""}, {49361, "Rich Text Format"}}));
  EXPECT_TRUE(logged("clipboard channel ready"));
  EXPECT_TRUE(logged("local clipboard offered to the host"));
}

TEST_F(Bridge, AHostListIsAPromiseAndARequestFetchesEveryPromisedFlavour) {
  open();
  host_offers({{13, ""}, {8, ""}, {17, ""}, {49156, "PNG"}, {49300, "Rich Text Format"}});
  EXPECT_EQ(library.calls.at(0).kind, Call::Kind::Acknowledge);
  ASSERT_TRUE(record());
  EXPECT_FALSE(record()->complete);
  EXPECT_EQ(record()->flavors, (ClipboardFlavors{true, true, false, true}));

  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_EQ(requested(), (std::vector<std::uint32_t>{13, 49156, 49300}));
  // A second request while answers are outstanding sends nothing.
  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_EQ(requested().size(), 3u);

  const Bytes png{0x89, 'P', 'N', 'G'};
  queue(event::HostAnswer{utf16(u"a\r\nb")});
  queue(event::HostAnswer{png});
  queue(event::HostAnswer{Bytes{'{', 'r', '}', 0, 0, 0}});
  ASSERT_TRUE(bridge.process_events(&link));
  ASSERT_TRUE(record()->complete);
  EXPECT_EQ(record()->content.text, "a\nb");
  EXPECT_EQ(record()->content.png, png);
  EXPECT_EQ(record()->content.rtf, (Bytes{'{', 'r', '}'}));
  EXPECT_EQ(record()->flavors, ClipboardFlavors{});
}

TEST_F(Bridge, AHostBitmapIsConvertedAndAFailedOrOversizedAnswerStoresNothing) {
  open();
  host_offers({{13, ""}, {8, ""}});
  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_EQ(requested(), (std::vector<std::uint32_t>{13, 8}));
  Bytes dib(40 + 4, 0);
  dib[0] = 40, dib[4] = 1, dib[8] = 1, dib[12] = 1, dib[14] = 24;
  dib[40] = 10, dib[41] = 20, dib[42] = 30;
  queue(event::HostAnswer{std::nullopt});  // the text failed
  queue(event::HostAnswer{dib});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_FALSE(record()->content.text);
  EXPECT_EQ(record()->content.png, rdp_engine::dib::dib_to_png(dib));

  host_offers({{13, ""}});
  ASSERT_TRUE(bridge.request_host_content(&link));
  queue(event::HostAnswer{Bytes(kMaxHostText + 2, 'a')});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_TRUE(record()->complete);
  EXPECT_TRUE(record()->content.empty());
  EXPECT_TRUE(logged("host clipboard answer past the limit dropped"));
}

TEST_F(Bridge, RequestsWithoutAPromiseOrAChannelAreAnsweredAtOnceWithAnEmptyRecord) {
  // No channel at all (clipboard off, or the host opened none).
  ASSERT_TRUE(bridge.request_host_content(nullptr));
  ASSERT_TRUE(record());
  EXPECT_TRUE(record()->complete);
  EXPECT_TRUE(record()->content.empty());
  const auto first = record();

  open();
  host_offers({{1, ""}});  // CF_TEXT only: nothing promised, nothing published
  EXPECT_EQ(record(), first);
  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_TRUE(requested().empty());
  EXPECT_NE(record(), first);
  EXPECT_TRUE(record()->complete);

  // The library refuses the request: nothing waits, the record is empty at once.
  host_offers({{13, ""}});
  library.refuse = true;
  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_TRUE(record()->complete);
  EXPECT_TRUE(logged("clipboard channel call refused"));
}

TEST_F(Bridge, AnUnrequestedAnswerIsDropped) {
  open();
  queue(event::HostAnswer{utf16(u"x")});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_FALSE(record());
  EXPECT_TRUE(logged("an unrequested clipboard answer from the host dropped"));
}

TEST_F(Bridge, HostRequestsForWhatWasNotOfferedOrPastTheEighthAreRefused) {
  // Before any list went out, every request is refused.
  queue(event::HostRequest{13});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_EQ(answers(), (std::vector<std::optional<Bytes>>{std::nullopt}));
  open();

  ASSERT_TRUE(bridge.offer(&link, {true, true, false, false}));
  library.calls.clear();
  queue(event::HostRequest{49361});  // no RTF offered
  for (int i = 0; i < 9; ++i) queue(event::HostRequest{13});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_EQ(answers().size(), 2u);
  EXPECT_EQ(host_requests.borrow(), 8u);
  EXPECT_TRUE(logged("host clipboard request refused"));
}

TEST_F(Bridge, LocalContentAnswersQueuedRequestsInOrderWithinItsLimits) {
  open({ClipboardFlavors{true, true, false, true}});
  for (std::uint32_t id : {13u, 49360u, 17u, 49361u, 49360u}) queue(event::HostRequest{id});
  ASSERT_TRUE(bridge.process_events(&link));
  EXPECT_EQ(host_requests.borrow(), 5u);

  ClipboardContent content = ClipboardContent::from_text("a\nb");
  const std::uint8_t rgb[] = {0x89, 'P', 'N', 'G'};
  content.png = Bytes(std::begin(rgb), std::end(rgb));  // not a picture: the bitmap fails
  content.rtf = Bytes{'{', '}'};
  ASSERT_TRUE(bridge.provide_local_content(&link, content));
  const auto got = answers();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], utf16(std::u16string(u"a\r\nb\0", 5)));
  EXPECT_EQ(got[1], content.png);
  EXPECT_EQ(got[2], std::nullopt);
  EXPECT_EQ(got[3], content.rtf);
  EXPECT_EQ(got[4], content.png);

  // A PNG one byte over 64 MiB is answered with a failure.
  queue(event::HostRequest{49360});
  ASSERT_TRUE(bridge.process_events(&link));
  library.calls.clear();
  ClipboardContent huge;
  huge.png = Bytes(kMaxPng + 1, 0);
  ASSERT_TRUE(bridge.provide_local_content(&link, huge));
  EXPECT_EQ(answers(), (std::vector<std::optional<Bytes>>{std::nullopt}));
}

TEST_F(Bridge, AnAnswerMustLeaveRoomInTheBacklogAndAFullBacklogEndsTheExchange) {
  open({ClipboardFlavors{true, false, false, false}});
  // What the library holds unwritten leaves 5,000 bytes of room.
  room.handed(kBacklogLimit - 5000);
  queue(event::HostRequest{13});
  ASSERT_TRUE(bridge.process_events(&link));
  // 2 x 500 + 2 bytes: n + n/32 + 4096 passes 5,000.
  ASSERT_TRUE(bridge.provide_local_content(&link, ClipboardContent::from_text(std::string(500, 'x'))));
  EXPECT_EQ(answers(), (std::vector<std::optional<Bytes>>{std::nullopt}));

  room.handed(kBacklogLimit);
  const auto full = bridge.offer(&link, {true, false, false, false});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, session_core::error::SessionErrorKind::InputBackpressure);
  EXPECT_EQ(full.error().message, "the host stopped reading; the clipboard backlog is full");

  // Bytes seen written give their room back.
  ClipboardRoom fresh;
  fresh.handed(100);
  fresh.written(60);
  EXPECT_EQ(fresh.room(), kBacklogLimit - 40);
}

TEST_F(Bridge, AnOfferBeforeTheChannelIsReadyWaitsAndAHostListForgetsIt) {
  ASSERT_TRUE(bridge.offer(nullptr, {true, false, false, false}));
  EXPECT_TRUE(library.calls.empty());
  open();
  host_offers({{13, ""}});
  library.calls.clear();
  // The host copied: the next list request offers nothing.
  queue(event::FormatListRequested{});
  ASSERT_TRUE(bridge.process_events(&link));
  ASSERT_EQ(library.calls.size(), 1u);
  EXPECT_TRUE(library.calls[0].formats.empty());
}

TEST_F(Bridge, ResetCompletesAWaitingRequestAndKeepsTheLocalOffer) {
  open();
  host_offers({{13, ""}});
  ASSERT_TRUE(bridge.request_host_content(&link));
  ASSERT_TRUE(bridge.offer(&link, {true, false, false, false}));
  const auto promise = record();
  bridge.reset();
  ASSERT_NE(record(), promise);
  EXPECT_TRUE(record()->complete);
  // Not ready again: a request is answered at once; the next connection offers the same flavors.
  library.calls.clear();
  ASSERT_TRUE(bridge.request_host_content(&link));
  EXPECT_TRUE(requested().empty());
  queue(event::Ready{});
  queue(event::FormatListRequested{});
  ASSERT_TRUE(bridge.process_events(&link));
  ASSERT_EQ(library.calls.size(), 2u);
  EXPECT_EQ(library.calls[1].formats, (std::vector<ClientFormat>{{13, ""}}));
}

}  // namespace clipboard_bridge_test
