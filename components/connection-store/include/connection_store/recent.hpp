// "recent.json": the last six sessions, newest first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connection_store/id.hpp"
#include "connection_store/profile.hpp"
#include "connection_store/store_error.hpp"
#include "connection_store/store_file.hpp"
#include "connection_store/timestamp.hpp"

namespace connection_store {

inline constexpr std::size_t kMaxRecentSessions = 6;

struct RecentOutcome {
  enum class Kind : std::uint8_t { Connected, Failed };
  Kind kind = Kind::Connected;
  std::string message;  // Failed

  static RecentOutcome connected() { return {}; }
  static RecentOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool operator==(const RecentOutcome&) const = default;
};

std::string_view name(RecentOutcome::Kind kind);

struct RecentSession {
  std::optional<ProfileId> profile_id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  Protocol protocol = Protocol::Vnc;
  Timestamp at;
  RecentOutcome outcome;
  bool operator==(const RecentSession&) const = default;
};

struct RecentSessions {
  std::uint32_t schema_version = 1;
  std::vector<RecentSession> entries;
  bool operator==(const RecentSessions&) const = default;
};

struct RecentLoad {
  RecentSessions sessions;
  // The file could not be read at all (it exists, but does not read or is no document).
  std::optional<std::string> problem;
  // One text per entry that did not read and was left out; each is also logged as a warning.
  std::vector<std::string> skipped;
};

StoreFile recent_path(const std::filesystem::path& data_folder);
// Never fails: a missing or unreadable file reads as an empty list (with a problem text when
// unreadable), and an entry that does not read is skipped while the others are kept.
RecentLoad load_recent(const StoreFile& file);

// The three changes read, change and write the list under the file's locks (the process's and
// the lock file's), so that two sessions that connect together, in one running program or in
// two, both stay in the list. A file that could not be read at all is moved aside
// (move_aside) before the new list is written; it is never replaced.
std::expected<RecentSessions, StoreError> record_recent(StoreFile& file, RecentSession session);
std::expected<RecentSessions, StoreError> forget_recent(StoreFile& file, const ProfileId& id);
std::expected<RecentSessions, StoreError> clear_recent(StoreFile& file);
std::expected<void, StoreError> save_recent(StoreFile& file, const RecentSessions& sessions);

struct RecentRead {
  RecentSessions sessions;     // every entry that read, in file order
  std::vector<std::string> skipped;  // why each other entry did not
};
// The reading rules of the file, entry by entry; the error, the JSON reader's description, is
// for a document that does not read as a whole.
std::expected<RecentRead, std::string> read_recent(std::string_view bytes);
// The same, failing on the first entry that does not read.
std::expected<RecentSessions, std::string> parse_recent(std::string_view bytes);
// The document text ending with a line feed, or the date-time formatter's error.
std::expected<std::string, std::string> recent_document(const RecentSessions& sessions);
// Control characters to spaces, runs of whitespace to one space, at most 200 characters and "…".
std::string normalise_failure_message(std::string_view message);

}  // namespace connection_store
