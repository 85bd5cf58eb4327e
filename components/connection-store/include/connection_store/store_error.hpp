// The error of every store write and of bookmark loading.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/validation.hpp"

namespace connection_store {

// An operating-system or input error with its text.
struct IoError {
  std::error_code code;
  std::string message;

  static IoError from_errno(int error);
  static IoError invalid_input(std::string message);
  bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

inline const std::string& to_string(const IoError& e) { return e.message; }

struct StoreError {
  enum class Kind : std::uint8_t { Io, Serialize, Invalid, Bookmark, LockPoisoned };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // Io
  IoError io;                  // Io
  std::string message;         // Serialize
  ValidationError validation{};
  std::optional<BookmarkProblem> problem;  // Bookmark

  static StoreError from_io(std::filesystem::path path, IoError error);
  static StoreError serialize(std::string message);
  static StoreError invalid(ValidationError error);
  static StoreError bookmark(BookmarkProblem problem);
  static StoreError lock_poisoned();
};

std::string_view name(StoreError::Kind kind);
std::string to_string(const StoreError& error);

}  // namespace connection_store

template <>
struct fmt::formatter<connection_store::StoreError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const connection_store::StoreError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(connection_store::to_string(e), ctx);
  }
};
