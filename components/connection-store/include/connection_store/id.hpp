// Ids of saved hosts: UUID version 7 in canonical lowercase text. Only a canonical text can ever
// be held, so an id is always safe to use as a file name.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace connection_store::id {

class ProfileId {
 public:
  // Never fails; a failing system random source is a broken invariant (panic).
  static ProfileId generate();
  // The same with a given clock reading, for tests of the timestamp bits.
  static ProfileId generate_at(std::chrono::system_clock::time_point now);

  // A JSON string in canonical form, else the reader's error text.
  static std::expected<ProfileId, std::string> read_json(const nlohmann::json& value);
  nlohmann::json to_json() const { return text_; }

  const std::string& text() const { return text_; }

  auto operator<=>(const ProfileId&) const = default;

 private:
  explicit ProfileId(std::string text) : text_(std::move(text)) {}
  friend std::optional<ProfileId> parse_bookmark_id(std::string_view text);

  std::string text_;
};

// 36 bytes, "-" at 8, 13, 18 and 23, lowercase hexadecimal elsewhere; nothing else is checked.
bool is_canonical(std::string_view text);
std::optional<ProfileId> parse_bookmark_id(std::string_view text);

inline constexpr std::string_view kBadIdMessage = "bookmark id must be a canonical lowercase UUID";

inline const std::string& to_string(const ProfileId& id) { return id.text(); }

}  // namespace connection_store::id

namespace connection_store {
using id::ProfileId;
}

template <>
struct fmt::formatter<connection_store::id::ProfileId> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const connection_store::id::ProfileId& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.text(), ctx);
  }
};
