// From the bytes of one bookmark file to a profile: schema check, upgrade, reading, validation,
// and the file's name against the id inside.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection_store/id.hpp"
#include "connection_store/profile.hpp"
#include "connection_store/validation.hpp"

namespace connection_store {

struct BookmarkLoadError {
  enum class Kind : std::uint8_t {
    NotJson,
    NotAnObject,
    NoSchemaVersion,
    NewerSchema,
    NoUpgradePath,
    UpgradeFailed,
    Malformed,
    Invalid,
  };
  Kind kind;
  std::string message;          // NotJson, UpgradeFailed, Malformed
  std::uint32_t version = 0;    // NewerSchema, NoUpgradePath; the step's source for UpgradeFailed
  std::uint32_t target = 0;     // UpgradeFailed
  ValidationError validation{}; // Invalid
};

std::string_view name(BookmarkLoadError::Kind kind);
std::string to_string(const BookmarkLoadError& error);

enum class BookmarkProblemKind : std::uint8_t {
  Unreadable,
  NotABookmark,
  NewerVersion,
  Invalid,
  UpgradeFailed,
  IdMismatch,
};

std::string_view name(BookmarkProblemKind kind);

struct BookmarkProblem {
  std::filesystem::path path;
  std::string file_name;  // empty when not valid UTF-8
  std::string message;
  std::optional<ProfileId> id;
  BookmarkProblemKind kind;
};

// "file name: message".
std::string to_string(const BookmarkProblem& problem);

std::expected<ConnectionProfile, BookmarkLoadError> parse_bookmark(std::string_view bytes);
std::expected<ConnectionProfile, BookmarkProblem> read_bookmark_file(const std::filesystem::path& path,
                                                                     std::string_view expected_id);

}  // namespace connection_store

template <>
struct fmt::formatter<connection_store::BookmarkLoadError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const connection_store::BookmarkLoadError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(connection_store::to_string(e), ctx);
  }
};

template <>
struct fmt::formatter<connection_store::BookmarkProblem> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const connection_store::BookmarkProblem& p, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(connection_store::to_string(p), ctx);
  }
};
