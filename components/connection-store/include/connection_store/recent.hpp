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
  std::optional<std::string> problem;
};

StoreFile recent_path(const std::filesystem::path& data_folder);
// Never fails: a missing or broken file reads as an empty list (with a problem text when broken).
RecentLoad load_recent(const StoreFile& file);

// The three changes read, change and write the list under the file's lock, so that two sessions
// that connect together both stay in the list.
std::expected<RecentSessions, StoreError> record_recent(StoreFile& file, RecentSession session);
std::expected<RecentSessions, StoreError> forget_recent(StoreFile& file, const ProfileId& id);
std::expected<RecentSessions, StoreError> clear_recent(StoreFile& file);
std::expected<void, StoreError> save_recent(StoreFile& file, const RecentSessions& sessions);

// The reading rules of the file (every entry kept); the error is the JSON reader's description.
std::expected<RecentSessions, std::string> parse_recent(std::string_view bytes);
// The document text ending with a line feed, or the date-time formatter's error.
std::expected<std::string, std::string> recent_document(const RecentSessions& sessions);
// Control characters to spaces, runs of whitespace to one space, at most 200 characters and "…".
std::string normalise_failure_message(std::string_view message);

}  // namespace connection_store
