// The receive state machine against host messages built from the wire tables: what lands, under
// which name, and that hostile input leaves the destination as it was.
#include <sys/stat.h>

#include "transfer_test_support.hpp"
#include "vnc_engine/transfer/names.hpp"
#include "vnc_engine/transfer/receive.hpp"

namespace transfer_test {
namespace {

using namespace vnc_engine::transfer;
namespace cmd = filecopy::command;

// One host message as receive_message() takes it, the payload without any framing.
struct Message {
  std::uint16_t command;
  Bytes payload;
};

// Unix time 1700000000 as the host counts it.
constexpr std::uint64_t kHostDate = 1700000000 + filecopy::kHostEpochOffset;

// Each test gets a fresh destination that already holds report.pdf, "report 1.pdf" and a folder
// "kept", so the first free number for report.pdf is 2 and a receive of "kept" meets a taken name.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(destination() / "report.pdf", "old report");
    write_file(destination() / "report 1.pdf", "older report");
    fs::create_directory(destination() / "kept");
    write_file(destination() / "kept" / "note.txt", "note");
  }

  fs::path destination() const { return scratch_.path(); }

  // Makes the request before any host message is fed in. The id is always 7, which is why a test
  // can work out the staging folder's name with staging_name(7).
  std::unique_ptr<Receive> start(const std::string& remote, ReceiveOptions options = {}, bool refuse = false) {
    auto receive = std::make_unique<Receive>(destination().string(), remote, 7, refuse, std::move(options));
    EXPECT_TRUE(request_download(*receive));
    return receive;
  }

  // Runs the messages until one ends the receive; the end's outcome.
  static ReceiveOutcome run(Receive& receive, const std::vector<Message>& messages) {
    for (const auto& m : messages) {
      auto outcome = receive_message(receive, m.command, m.payload);
      if (outcome.ended()) return outcome;
    }
    // A default outcome has not ended, so tests that expect an end assert ended() before they
    // touch the row.
    return {};
  }

  // Looks only at the destination's top level, where the staging folder sits beside the landed
  // items.
  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(destination())) {
      if (entry.path().filename().string().starts_with(".velmarquin-transfer-")) return true;
    }
    return false;
  }

  ScratchFolder scratch_;
};

// The last item, "empty", is back at depth 1 after a file at depth 2, so the receive has to climb
// out of "inner". It also gets no chunk at all and must still be finished and dated.
TEST_F(ReceiveTest, LandsATreeOfPlainAndCompressedFilesWithTheHostsTimes) {
  const std::string big(200000, 'x');
  Deflater deflater;
  const std::string first = big.substr(0, 100000);
  const std::string second = big.substr(100000);
  auto receive = start("/Users/a/Documents/");
  // The declared total is 200005 bytes in 3 files and 2 folders. Elements of a braced list are
  // evaluated left to right, so the one Deflater sees the first half before the second.
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(big.size() + 5, 3, 2)},
                                      {cmd::kNewItem, folder_item("Documents")},
                                      {cmd::kNewItem, file_item("a.txt", 5, 1, kHostDate)},
                                      {cmd::kChunk, chunk("hello")},
                                      {cmd::kNewItem, folder_item("inner", 1)},
                                      {cmd::kNewItem, file_item("big.bin", big.size(), 2, kHostDate)},
                                      {cmd::kCompressedChunk, deflater.chunk(first)},
                                      {cmd::kCompressedChunk, deflater.chunk(second)},
                                      {cmd::kNewItem, file_item("empty", 0, 1, kHostDate)},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  EXPECT_FALSE(outcome.cancel_host);
  const auto* done = std::get_if<status::Done>(&outcome.row->status);
  ASSERT_NE(done, nullptr);
  // "Documents" was free in the destination, so no new name is reported.
  EXPECT_EQ(done->renamed, std::nullopt);
  EXPECT_EQ(done->landed, (destination() / "Documents").string());
  EXPECT_EQ(read_file(destination() / "Documents" / "a.txt"), "hello");
  EXPECT_EQ(read_file(destination() / "Documents" / "inner" / "big.bin"), big);
  EXPECT_EQ(fs::file_size(destination() / "Documents" / "empty"), 0u);
  // Writing the data stamps a file with the present time, so the host's date has to be applied
  // after the last write. kHostDate must come back as plain Unix time 1700000000.
  for (const char* name : {"a.txt", "inner/big.bin", "empty"}) {
    struct stat info {};
    ASSERT_EQ(::stat((destination() / "Documents" / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1700000000) << name;
  }
  // Counts the inflated bytes, not the compressed ones that arrived: 200000 + 5.
  EXPECT_EQ(outcome.row->bytes_done, big.size() + 5);
  EXPECT_FALSE(staging_left());
}

// Written behind the writer and dropped from the cache window by window, in chunks that never
// meet a window's edge.
TEST_F(ReceiveTest, AFileLargeEnoughToBeWrittenBehindLandsByteForByte) {
  // Past the size where writing behind starts, by one full window and a 123-byte tail, so the end
  // of the file is not on a window's edge either.
  const std::size_t size = WriteBehind::kFromSize + WriteBehind::kWindow + 123;
  const std::string data = VariedBytes().first(size);
  auto receive = start("/r/large.bin");
  ASSERT_FALSE(receive_message(*receive, cmd::kSessionInfo, session_info(size, 1, 0)).ended());
  ASSERT_FALSE(receive_message(*receive, cmd::kNewItem, file_item("large.bin", size, 0, kHostDate)).ended());
  // 3 MiB and 7 bytes, 3145735 in all; the odd 7 shifts each chunk boundary further from a round
  // offset. substr cuts the last piece to what is left.
  const std::size_t piece = (std::size_t{3} << 20) + 7;
  for (std::size_t at = 0; at < size; at += piece)
    ASSERT_FALSE(receive_message(*receive, cmd::kChunk, chunk(data.substr(at, piece))).ended());
  const auto outcome = receive_message(*receive, cmd::kSessionEnd, {});
  ASSERT_TRUE(outcome.ended());
  ASSERT_TRUE(std::holds_alternative<status::Done>(outcome.row->status));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
  EXPECT_TRUE(read_file(destination() / "large.bin") == data);
  struct stat info {};
  ASSERT_EQ(::stat((destination() / "large.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1700000000);
}

TEST_F(ReceiveTest, ProgressRowsAfterSessionInfoAndEachMebibyte) {
  auto receive = start("/r/data");
  // One byte less than 1048576. The first chunk leaves the count just below the mark and the
  // second takes it to 2097150, past it, which is when a row is due.
  const std::string mib(1048575, 'm');
  EXPECT_TRUE(receive_message(*receive, cmd::kSessionInfo, session_info(3 * mib.size(), 1, 0)).row);
  EXPECT_FALSE(receive_message(*receive, cmd::kNewItem, file_item("data", 3 * mib.size())).row);
  EXPECT_FALSE(receive_message(*receive, cmd::kChunk, chunk(mib)).row) << "1 byte short of a mebibyte";
  const auto second = receive_message(*receive, cmd::kChunk, chunk(mib));
  ASSERT_TRUE(second.row);
  EXPECT_TRUE(std::holds_alternative<status::Transferring>(second.row->status));
  // The row carries the exact count and is not rounded down to the mebibyte that set it off.
  EXPECT_EQ(second.row->bytes_done, 2 * mib.size());
}

// report.pdf and "report 1.pdf" are taken by SetUp, so the item lands as "report 2.pdf" and both
// old files keep their content.
TEST_F(ReceiveTest, ATakenNameLandsUnderTheNextFreeOne) {
  auto receive = start("/r/report.pdf");
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(3, 1, 0)},
                                      {cmd::kNewItem, file_item("report.pdf", 3)},
                                      {cmd::kChunk, chunk("new")},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  EXPECT_EQ(std::get<status::Done>(outcome.row->status).renamed, "report 2.pdf");
  EXPECT_EQ(read_file(destination() / "report 2.pdf"), "new");
  EXPECT_EQ(read_file(destination() / "report.pdf"), "old report");
  EXPECT_EQ(read_file(destination() / "report 1.pdf"), "older report");
}

TEST_F(ReceiveTest, AFilePlantedAtTheChosenNameStaysAndTheItemMovesOn) {
  ReceiveOptions options;
  // The hook runs once the name is chosen but before the move, which is the gap another program
  // could use. A check for a free name is not enough then; the move itself must refuse to replace,
  // and the search goes on to 3.
  options.before_landing = [this](int, const std::string& name) {
    if (name == "report 2.pdf") write_file(destination() / name, "planted");
  };
  auto receive = start("/r/report.pdf", options);
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(3, 1, 0)},
                                      {cmd::kNewItem, file_item("report.pdf", 3)},
                                      {cmd::kChunk, chunk("new")},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  EXPECT_EQ(std::get<status::Done>(outcome.row->status).renamed, "report 3.pdf");
  EXPECT_EQ(read_file(destination() / "report 2.pdf"), "planted");
  EXPECT_EQ(read_file(destination() / "report 3.pdf"), "new");
}

// A file system that refuses RENAME_NOREPLACE, as the seam makes it: every move into place is
// counted and refused with EINVAL.
ReceiveOptions without_no_replace_rename(std::shared_ptr<int> tries) {
  // The counter is shared because the hook is copied along with the options into the receive,
  // while the test still reads it afterwards. The error is the hook's return value; errno is not
  // set.
  ReceiveOptions options;
  options.rename_no_replace = [tries](int, const char*, int, const char*) {
    ++*tries;
    return EINVAL;
  };
  return options;
}

// Linking cannot replace a name either: a file planted at the chosen name stays, and the item is
// linked under the next free one and unlinked from the staging folder.
TEST_F(ReceiveTest, WithoutANoReplaceRenameAFileIsLinkedIntoPlace) {
  // The names tried are "report 2.pdf", planted just before landing, and "report 3.pdf". Each
  // meets the refused rename before the link, which makes two tries.
  auto tries = std::make_shared<int>(0);
  auto options = without_no_replace_rename(tries);
  options.before_landing = [this](int, const std::string& name) {
    if (name == "report 2.pdf") write_file(destination() / name, "planted");
  };
  auto receive = start("/r/report.pdf", options);
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(3, 1, 0)},
                                      {cmd::kNewItem, file_item("report.pdf", 3, 0, kHostDate)},
                                      {cmd::kChunk, chunk("new")},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  const auto* done = std::get_if<status::Done>(&outcome.row->status);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->renamed, "report 3.pdf");
  EXPECT_EQ(*tries, 2) << "each name tried went through the refused rename first";
  EXPECT_EQ(read_file(destination() / "report.pdf"), "old report");
  EXPECT_EQ(read_file(destination() / "report 1.pdf"), "older report");
  EXPECT_EQ(read_file(destination() / "report 2.pdf"), "planted");
  EXPECT_EQ(read_file(destination() / "report 3.pdf"), "new");
  // A link adds a second name to the same file, so a count of 2 would mean that the staged name
  // was never removed.
  EXPECT_EQ(fs::hard_link_count(destination() / "report 3.pdf"), 1u);
  struct stat info {};
  ASSERT_EQ(::stat((destination() / "report 3.pdf").c_str(), &info), 0);
  // The linked file is the staged one itself, so the date set on it in staging holds.
  EXPECT_EQ(info.st_mtime, 1700000000);
  EXPECT_FALSE(staging_left());
}

// A folder cannot be linked, and a rename that may replace is never the way out: code 3, with
// the destination as it was and nothing staged left.
TEST_F(ReceiveTest, WithoutANoReplaceRenameAFolderFailsWithCodeThree) {
  const auto before = tree(destination());
  auto tries = std::make_shared<int>(0);
  // "kept" already exists in the destination, so this folder would need a new name as well as a
  // move.
  auto receive = start("/r/kept/", without_no_replace_rename(tries));
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(4, 1, 1)},
                                      {cmd::kNewItem, folder_item("kept")},
                                      {cmd::kNewItem, file_item("note.txt", 4, 1)},
                                      {cmd::kChunk, chunk("new!")},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  const auto* failed = std::get_if<status::Failed>(&outcome.row->status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code, 3);
  EXPECT_TRUE(outcome.cancel_host);
  // The first refusal ends the receive. EINVAL does not mean that the name is taken, so trying
  // further numbers would not help.
  EXPECT_EQ(*tries, 1);
  EXPECT_EQ(tree(destination()), before);
  EXPECT_FALSE(staging_left());
}

TEST_F(ReceiveTest, ALinkPlantedAtTheStagingNameFailsAndNothingGoesThroughIt) {
  ScratchFolder elsewhere("-elsewhere");
  // The link uses the name that start()'s id 7 leads to. SessionInfo alone must end the receive,
  // because following the link would put the staged files in the other folder.
  fs::create_directory_symlink(elsewhere.path(), destination() / staging_name(7));
  auto receive = start("/r/x");
  const auto outcome = receive_message(*receive, cmd::kSessionInfo, session_info(1, 1, 0));
  ASSERT_TRUE(outcome.ended());
  EXPECT_EQ(std::get<status::Failed>(outcome.row->status).code, 3);
  EXPECT_TRUE(outcome.cancel_host);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(fs::is_symlink(destination() / staging_name(7))) << "what was there is not ours to remove";
}

TEST_F(ReceiveTest, RefusingExistingItemsFailsWithCodeThree) {
  // The last argument turns off the search for a free name, so the taken report.pdf is an error
  // here and not a reason to number the item.
  auto receive = start("/r/report.pdf", {}, true);
  const auto outcome = run(*receive, {{cmd::kSessionInfo, session_info(1, 1, 0)},
                                      {cmd::kNewItem, file_item("report.pdf", 1)},
                                      {cmd::kChunk, chunk("n")},
                                      {cmd::kSessionEnd, {}}});
  ASSERT_TRUE(outcome.ended());
  EXPECT_EQ(std::get<status::Failed>(outcome.row->status).code, 3);
  EXPECT_TRUE(outcome.cancel_host);
  EXPECT_FALSE(staging_left());
}

// A message list that must end the receive, with the code it must fail with. The messages run only
// up to the first one that ends it.
struct HostileCase {
  const char* what;
  std::vector<Message> messages;
  std::uint16_t code;  // 0: the host's cancel
  // The default is so large that the space check cannot be what ends the other cases.
  std::uint64_t free_space = std::numeric_limits<std::uint64_t>::max();
};

std::vector<HostileCase> hostile_cases() {
  // The default limits are roomy, 100 bytes in 4 files and 2 folders, so that a case trips only
  // over the fault it is named for.
  const auto info = [](std::uint64_t bytes = 100, std::uint64_t files = 4, std::uint64_t folders = 2) {
    return Message{cmd::kSessionInfo, session_info(bytes, files, folders)};
  };
  const auto named = [&](const std::string& name) {
    return std::vector<Message>{info(), {cmd::kNewItem, file_item(name, 1)}};
  };
  Bytes bad_zlib = {0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0xde, 0xad, 0xbe, 0xef};
  // Folders of 250-byte names nested until the staged path reaches PATH_MAX.
  std::vector<Message> deep = {info(100, 1, 20), {cmd::kNewItem, folder_item("x")}};
  // Each level adds 250 bytes and a slash, so 17 levels come to 4267, above Linux's PATH_MAX of
  // 4096 wherever the destination lies. The names stay under the 255-byte limit and the 18 folders
  // under the 20 declared, so neither of those checks ends it first.
  for (std::uint32_t depth = 1; depth <= 17; ++depth)
    deep.push_back({cmd::kNewItem, folder_item(std::string(250, 'd'), depth)});
  // The limits are missed by little: 256 bytes in a name, 11 declared bytes against a total of 10,
  // 4 received against 3, 1000 needed with 999 free. The receive asks for "x", so an item called
  // "other" gives code 2 where malformed input gives 5.
  std::vector<HostileCase> cases = {
      {"..", named(".."), 5},
      {"../x", named("../x"), 5},
      {"/etc/x", named("/etc/x"), 5},
      {"empty name", named(""), 5},
      {"a NUL", named(std::string("a\0b", 3)), 5},
      {"256 bytes", named(std::string(256, 'n')), 5},
      {"a backslash", named("a\\b"), 5},
      {"deeper than its folder", {info(), {cmd::kNewItem, folder_item("x")}, {cmd::kNewItem, file_item("f", 1, 2)}}, 5},
      {"items past the declared counts",
       {info(100, 1, 0), {cmd::kNewItem, folder_item("x")}, {cmd::kNewItem, file_item("a", 0, 1)},
        {cmd::kNewItem, file_item("b", 0, 1)}},
       5},
      {"a file past the declared total", {info(10), {cmd::kNewItem, file_item("x", 11)}}, 5},
      {"more data than declared", {info(), {cmd::kNewItem, file_item("x", 3)}, {cmd::kChunk, chunk("four")}}, 5},
      {"SessionEnd while short", {info(), {cmd::kNewItem, file_item("x", 5)}, {cmd::kChunk, chunk("ab")}, {cmd::kSessionEnd, {}}}, 5},
      {"a second SessionInfo", {info(), {cmd::kNewItem, folder_item("x")}, info()}, 5},
      {"a symlink", {info(), {cmd::kNewItem, item(filecopy::ItemKind::Symlink, "x", 0, 0, 0, "/etc/passwd")}}, 5},
      {"a chunk that does not inflate", {info(), {cmd::kNewItem, file_item("x", 4)}, {cmd::kCompressedChunk, bad_zlib}}, 5},
      {"a total above free space", {info(1000), {cmd::kNewItem, file_item("x", 1)}}, 3, 999},
      {"the host's cancel mid-file", {info(), {cmd::kNewItem, file_item("x", 5)}, {cmd::kChunk, chunk("ab")}, {cmd::kCancel, {}}}, 0},
      {"data before any item", {info(), {cmd::kChunk, chunk("ab")}}, 5},
      {"no item of the requested name", {info(), {cmd::kNewItem, file_item("other", 0)}, {cmd::kSessionEnd, {}}}, 2},
      {"an unknown command", {info(), {999, {}}}, 5},
      {"a staged path reaching PATH_MAX", deep, 5},
  };
  return cases;
}

TEST_F(ReceiveTest, HostileInputEndsOnlyTheReceiveAndLeavesTheDestinationAsItWas) {
  const auto before = tree(destination());
  for (const auto& c : hostile_cases()) {
    ReceiveOptions options;
    const std::uint64_t space = c.free_space;
    options.free_space = [space](int) { return std::optional<std::uint64_t>(space); };
    // Each case uses the same destination and the same id, so a staging folder left by one case
    // would be in the way of the next.
    auto receive = start("/r/x", options);
    const auto outcome = run(*receive, c.messages);
    ASSERT_TRUE(outcome.ended()) << c.what;
    if (c.code == 0) {
      EXPECT_TRUE(std::holds_alternative<status::Cancelled>(outcome.row->status)) << c.what;
      // The host stopped by itself, so there is nothing to cancel on its side. After a failure
      // found here, it has to be told.
      EXPECT_FALSE(outcome.cancel_host) << c.what;
    } else {
      const auto* failed = std::get_if<status::Failed>(&outcome.row->status);
      ASSERT_NE(failed, nullptr) << c.what;
      EXPECT_EQ(failed->code, c.code) << c.what;
      EXPECT_TRUE(outcome.cancel_host) << c.what;
    }
    // The receive still exists at this point, so the staging folder must go when the receive ends
    // and not only when it is destroyed.
    EXPECT_EQ(tree(destination()), before) << c.what;
  }
}

TEST_F(ReceiveTest, DroppingMidFileRemovesTheStagingTree) {
  // The user's cancel, the session's end and a reconnect all drop the receive.
  const auto before = tree(destination());
  auto receive = start("/r/x");
  // 3 of 10 bytes have arrived, so the receive has not ended and no message will clean up after
  // it.
  run(*receive, {{cmd::kSessionInfo, session_info(10, 1, 1)},
                 {cmd::kNewItem, folder_item("x")},
                 {cmd::kNewItem, file_item("f", 10, 1)},
                 {cmd::kChunk, chunk("abc")}});
  // Shows that there is something to remove; without it the comparison below could pass with
  // nothing ever staged.
  EXPECT_TRUE(staging_left());
  // Destroying the receive is the only cleanup step here, so its destructor has to remove the
  // whole tree, the half-written file included.
  receive.reset();
  EXPECT_EQ(tree(destination()), before);
}

TEST_F(ReceiveTest, RequestsRefusedBeforeAnythingIsSent) {
  // Built directly because start() expects the request to succeed. "/" has no last component, so
  // the requested name is empty and is refused like any other bad name, with code 5.
  Receive root(destination().string(), "/", 1, false);
  const auto empty = request_download(root);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, 5);
  EXPECT_EQ(empty.error().detail, "it is empty: 0 bytes, \"\"");

  // The destination is an existing plain file, which is a local problem and so has code 3, not the
  // 5 of a bad name.
  Receive to_file((destination() / "report.pdf").string(), "/r/a", 1, false);
  const auto not_folder = request_download(to_file);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().code, 3);
  EXPECT_EQ(not_folder.error().reason, "the destination is not a folder");
}

TEST(TransferNames, ValidationAndFreeNames) {
  EXPECT_TRUE(validate_name("report.pdf"));
  // The detail gives the reason, the length in bytes and the name in quotes, so a strange name can
  // be recognised from the message alone.
  EXPECT_EQ(validate_name("a/b").error().detail, "it holds a path separator: 3 bytes, \"a/b\"");
  EXPECT_EQ(validate_name("..").error().detail, "it names a folder itself or its parent: 2 bytes, \"..\"");
  EXPECT_EQ(validate_name(std::string("q\"\0", 3)).error().detail, "it holds a NUL: 3 bytes, \"q\\\"\\u{0}\"");
  // 400 bytes is over the name limit, and the quoted name ends in an ellipsis because the detail
  // does not repeat it in full.
  const auto long_name = validate_name(std::string(400, 'a')).error().detail.value();
  EXPECT_TRUE(long_name.ends_with(std::string(300, 'a') + "\u2026\"")) << long_name;

  // The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar 1.gz". A dot at
  // the very start does not begin an extension, and a dot at the very end stays last.
  const struct {
    const char* name;
    std::uint64_t n;
    const char* expected;
  } numbered[] = {{"report.pdf", 2, "report 2.pdf"}, {"archive.tar.gz", 1, "archive.tar 1.gz"},
                  {".profile", 1, ".profile 1"},     {"name.", 1, "name 1."},
                  {"plain", 3, "plain 3"}};
  for (const auto& c : numbered) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;

  // A trailing slash is ignored and the last component counts. "/" leaves an empty name, the case
  // request_download() refuses in the test above.
  EXPECT_EQ(requested_name("/Users/a/Documents/"), "Documents");
  EXPECT_EQ(requested_name("/"), "");
  EXPECT_EQ(requested_name("file"), "file");
}

}  // namespace
}  // namespace transfer_test
