/*
 * Checks both directions of drag and drop: asking the host for its drag, and dropping local files
 * or content on the host. DragState holds the one open drag, whose id comes from the random source
 * and whose flag tells a drop from a request. Requests and cancels write straight to the staging
 * buffer, while a drop waits in the pending slot with its position. The tests script the random
 * ids and record pointer releases, then read the queued bytes back as the host would.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rfb_protocol/scrap.hpp"
#include "vnc_engine/session/clipboard.hpp"
#include "vnc_engine/session/drag.hpp"

namespace drag_test {

using namespace vnc_engine::session::clipboard;
using session_core::ClipboardContent;
using session_core::DragOffer;
using Bytes = std::vector<std::uint8_t>;

// Hands out the queued values as native u32s; an empty queue is a failing source.
class ScriptedRandom final : public secure::RandomSource {
 public:
  explicit ScriptedRandom(std::deque<std::uint32_t> values) : values_(std::move(values)) {}
  // calls goes up even when the fill fails, so a test can prove that no id was asked for at all.
  // Values are copied in native byte order, so a drawn id equals the scripted number.
  bool fill(std::span<std::uint8_t> out) override {
    ++calls;
    if (values_.empty() || out.size() != 4) return false;
    std::memcpy(out.data(), &values_.front(), 4);
    values_.pop_front();
    return true;
  }
  int calls = 0;

 private:
  std::deque<std::uint32_t> values_;
};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each shifted byte is widened first; as a plain int, 0xA1 << 24 would not fit.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The flavors a drop message (32) carries, as the host reads them.
std::vector<rfb_protocol::scrap::Flavor> drop_flavors(const Bytes& message) {
  // The header is 16 bytes with the unpacked length at offset 8, and the zlib data follows.
  // inflate_exact gets that length as the size to expect.
  const auto body = rfb_protocol::scrap::inflate_exact(std::span(message).subspan(16), be32(message, 8), "clipboard zlib");
  EXPECT_TRUE(body);
  auto flavors = rfb_protocol::scrap::parse_scrap(*body);
  EXPECT_TRUE(flavors);
  return std::move(*flavors);
}

class DragTest : public ::testing::Test {
 protected:
  DragState state;
  DragContext context{.drag_supported = true, .view_only = false, .limit = 1 << 20};
  std::shared_ptr<const DragOffer> offer = std::make_shared<const DragOffer>();
  // Room for several of the 8- and 16-byte messages used here; the test for a full buffer brings
  // its own smaller one.
  session_core::buffer::FixedBuffer staging{64};
  PendingCommandMessage pending;
  std::vector<std::optional<std::pair<double, double>>> releases;
  // Records where the pointer was released. An empty entry is a release without a position, which
  // differs from no release at all.
  ReleasePointerHold release = [this](std::optional<std::pair<double, double>> at)
      -> std::expected<void, session_core::error::SessionError> {
    releases.push_back(at);
    return {};
  };
};

TEST_F(DragTest, RequestDrawsANonZeroIdAndQueuesMessage14) {
  // Zero is not accepted as an id, so the two zeros are drawn and passed over, and the third value
  // is used after three calls.
  ScriptedRandom random({0, 0, 0xA1B2C3D4});
  const auto published = request_host_drag(state, offer, context, random, staging);
  ASSERT_TRUE(published);
  EXPECT_TRUE(*published);
  EXPECT_EQ(random.calls, 3);
  EXPECT_EQ(state.open_drag, (OpenDrag{0xA1B2C3D4, false}));
  // A new request withdraws the offer of an earlier drag, and published tells the caller that the
  // offer changed.
  EXPECT_FALSE(offer);
  const auto queued = staging.readable();
  // The type is in byte 0 and the id in bytes 4 to 7, big-endian.
  ASSERT_EQ(queued.size(), 8u);
  EXPECT_EQ(queued[0], 14);
  EXPECT_EQ(be32(queued, 4), 0xA1B2C3D4u);
}

TEST_F(DragTest, RequestDoesNothingInViewOnlyOrWithoutDragSupport) {
  ScriptedRandom random({7});
  for (const DragContext ctx : {DragContext{.drag_supported = true, .view_only = true, .limit = 10},
                                DragContext{.drag_supported = false, .view_only = false, .limit = 10}}) {
    const auto published = request_host_drag(state, offer, ctx, random, staging);
    ASSERT_TRUE(published);
    EXPECT_FALSE(*published);
  }
  // The checks come before the draw, so a refused request uses up no random value and leaves the
  // offer in place.
  EXPECT_EQ(random.calls, 0);
  EXPECT_FALSE(state.open_drag);
  EXPECT_TRUE(offer);
  EXPECT_TRUE(staging.empty());
}

TEST_F(DragTest, FailingRandomSourceIsAnError) {
  // With nothing queued the first fill fails. No drag may be left open, since it would have no id.
  ScriptedRandom random({});
  const auto published = request_host_drag(state, offer, context, random, staging);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind, session_core::error::SessionErrorKind::Protocol);
  EXPECT_EQ(published.error().message, "OS random source failed for a drag id");
  EXPECT_FALSE(state.open_drag);
}

TEST_F(DragTest, CancelHostDragOnlyWithdrawsARequestedDrag) {
  // An open drop belongs to this side, so withdrawing the host's drag must leave it and the offer
  // alone.
  state.open_drag = OpenDrag{5, true};
  EXPECT_FALSE(cancel_host_drag(state, offer));
  EXPECT_TRUE(state.open_drag);
  EXPECT_TRUE(offer);

  state.open_drag = OpenDrag{5, false};
  EXPECT_TRUE(cancel_host_drag(state, offer));
  EXPECT_FALSE(state.open_drag);
  EXPECT_FALSE(offer);
  // Nothing is open any more, so a second cancel reports no change.
  EXPECT_FALSE(cancel_host_drag(state, offer));
}

TEST_F(DragTest, DroppingTwoFilesSendsTwoFileUrlsInOrderAndKeepsThePaths) {
  ScriptedRandom random({42});
  // The names are not in alphabetical order, so sorting would show, and the space has to survive
  // the trip through a file URL.
  const std::vector<std::string> paths = {"/home/u/b file.txt", "/home/u/a.txt"};
  // Content is passed along with the paths, but the files win: just the two URL flavors are sent.
  ASSERT_TRUE(start_drop(state, context, paths, ClipboardContent::from_text("ignored"), 10.5, 20.0, random, pending));
  EXPECT_EQ(state.open_drag, (OpenDrag{42, true}));
  EXPECT_EQ(state.dropped_files, paths);
  ASSERT_FALSE(pending.empty());
  const auto& message = *pending.front();
  EXPECT_EQ(message.kind, CommandMessage::Kind::Drop);
  EXPECT_EQ(message.position, (std::pair{10.5, 20.0}));
  EXPECT_EQ(message.bytes[0], 32);
  EXPECT_EQ(be32(message.bytes, 4), 42u);
  const auto flavors = drop_flavors(message.bytes);
  ASSERT_EQ(flavors.size(), 2u);
  EXPECT_EQ(flavors[0].name, std::string(kFileUrlType));
  EXPECT_EQ(rfb_protocol::scrap::file_paths(flavors), paths);
}

TEST_F(DragTest, ContentDropClearsTheDroppedFiles) {
  ScriptedRandom random({9});
  // Left from an earlier drop. A content drop must empty the list, or those paths would seem to
  // belong to the new one.
  state.dropped_files = {"/old"};
  ClipboardContent content;
  content.rtf = Bytes{'{', '}'};
  ASSERT_TRUE(start_drop(state, context, {}, content, 1, 2, random, pending));
  EXPECT_TRUE(state.dropped_files.empty());
  const auto flavors = drop_flavors(pending.front()->bytes);
  ASSERT_EQ(flavors.size(), 1u);
  EXPECT_EQ(flavors[0].name, std::string(kRtfType));
}

TEST_F(DragTest, DropIsSkippedWhilePendingOrTooLargeOrEmpty) {
  ScriptedRandom random({1, 2, 3});
  const std::vector<std::string> paths = {"/a"};

  // A message already waiting blocks the drop, which is skipped without an error and does not
  // replace it.
  pending.set_clipboard({CommandMessage::Kind::Clipboard, {6}, std::nullopt});
  ASSERT_TRUE(start_drop(state, context, paths, {}, 0, 0, random, pending));
  EXPECT_EQ(pending.front()->kind, CommandMessage::Kind::Clipboard);
  pending.pop();

  DragContext tight = context;
  // Ten bytes are too few for even one file URL, so the drop is left out and not cut short.
  tight.limit = 10;
  ASSERT_TRUE(start_drop(state, tight, paths, {}, 0, 0, random, pending));
  ASSERT_TRUE(start_drop(state, context, {}, ClipboardContent{}, 0, 0, random, pending));
  DragContext view_only = context;
  view_only.view_only = true;
  ASSERT_TRUE(start_drop(state, view_only, paths, {}, 0, 0, random, pending));

  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(state.open_drag);
  EXPECT_TRUE(state.dropped_files.empty());
  // All four refusals happen before an id is drawn, so the three scripted values are untouched.
  EXPECT_EQ(random.calls, 0);
}

TEST_F(DragTest, CancelDropOfOurDropReleasesAndSendsTheEmptyDrop) {
  state.open_drag = OpenDrag{0x01020304, true};
  ASSERT_TRUE(cancel_drop(state, context, release, staging));
  ASSERT_EQ(releases.size(), 1u);
  // A cancelled drop has no target, so the release carries no position.
  EXPECT_FALSE(releases[0]);
  EXPECT_FALSE(state.open_drag);
  const auto queued = staging.readable();
  // Type 32 with its padding, the id, then two zero lengths: a drop with no content, which ends
  // the drag under the same id.
  EXPECT_EQ(Bytes(queued.begin(), queued.end()), (Bytes{32, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DragTest, CancelDropAfterARequestReleasesButSendsNothing) {
  ScriptedRandom random({77});
  ASSERT_TRUE(request_host_drag(state, offer, context, random, staging));
  // Empties the request's own 8 bytes, so that anything in the buffer afterwards would come from
  // the cancel.
  ASSERT_TRUE(staging.consume(staging.readable_len()));
  ASSERT_TRUE(cancel_drop(state, context, release, staging));
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_TRUE(staging.empty());
  // The request stays open: cancel_drop closes drops, and cancel_host_drag is what withdraws a
  // request.
  EXPECT_EQ(state.open_drag, (OpenDrag{77, false}));
}

TEST_F(DragTest, FinishAndCancelWithoutOutboxOrSupport) {
  ASSERT_TRUE(finish_drop(3, 4, release));
  EXPECT_EQ(releases, (std::vector<std::optional<std::pair<double, double>>>{std::pair{3.0, 4.0}}));
  // An empty callback means there is no pointer hold to release, and counts as success.
  EXPECT_TRUE(finish_drop(3, 4, ReleasePointerHold{}));

  state.open_drag = OpenDrag{8, true};
  DragContext unsupported = context;
  unsupported.drag_supported = false;
  ASSERT_TRUE(cancel_drop(state, unsupported, release, staging));
  // Still the one release from finish_drop. Without drag support the cancel returns early and
  // keeps the drag open.
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_TRUE(state.open_drag);

  ASSERT_TRUE(cancel_drop(state, context, ReleasePointerHold{}, staging));
  EXPECT_FALSE(state.open_drag);
  // The missing callback skips only the release; the 16-byte empty drop is sent all the same.
  EXPECT_EQ(staging.readable_len(), 16u);
}

TEST_F(DragTest, ReleaseErrorIsReturned) {
  state.open_drag = OpenDrag{8, true};
  // The error comes from the callback itself, so both functions have to pass it on and not swallow
  // it.
  const ReleasePointerHold failing = [](auto) -> std::expected<void, session_core::error::SessionError> {
    return std::unexpected(session_core::error::SessionError(session_core::error::SessionErrorKind::Connect, "x"));
  };
  EXPECT_FALSE(cancel_drop(state, context, failing, staging));
  EXPECT_FALSE(finish_drop(0, 0, failing));
}

TEST_F(DragTest, FullStagingBufferIsABufferError) {
  // Four bytes cannot hold the 8-byte request, so the failure comes from the buffer after the id
  // was drawn.
  session_core::buffer::FixedBuffer tiny(4);
  ScriptedRandom random({5});
  const auto published = request_host_drag(state, offer, context, random, tiny);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind, session_core::error::SessionErrorKind::InputBackpressure);
}

}  // namespace drag_test
