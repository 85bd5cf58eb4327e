// The typed JSON layer of the store files: parsing into a value tree, the pretty writer whose byte
// layout the files fix, and readers that give the exact error texts of the file formats.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection_store/timestamp.hpp"

namespace connection_store::json {

// Objects keep their keys in byte order and the last of repeated keys.
using Value = nlohmann::json;
// What the writers build: objects keep the order their members were added in.
using Document = nlohmann::ordered_json;

struct ParseOptions {
  // settings.json and recent.json refuse a key given twice in one object.
  bool reject_duplicate_keys = false;
};

inline constexpr int kMaxDepth = 128;

// One UTF-8 document, whitespace around it allowed, nesting at most 128 deep. The error text
// ends with the line and column when they are known.
std::expected<Value, std::string> parse(std::string_view bytes, ParseOptions options = {});

// Two-space indentation, one member or element per line, "[]" and "{}" when empty; no final
// line feed.
void write_pretty(std::string& out, const Document& document);

// Error texts.
std::string describe(const Value& value);  // "null", "boolean `true`", "integer `5`", "map", ...
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_string(const Value& value);
Read<bool> read_bool(const Value& value);
Read<std::uint16_t> read_u16(const Value& value);
Read<std::uint32_t> read_u32(const Value& value);
Read<std::optional<std::string>> read_optional_string(const Value& value);
Read<Timestamp> read_timestamp(const Value& value);
Read<std::optional<Timestamp>> read_optional_timestamp(const Value& value);

// One member of a record; read stores the value it read.
struct FieldReader {
  std::string_view key;
  bool required;
  std::function<std::expected<void, std::string>(const Value&)> read;
};

// Reads an object member by member in key order (unknown keys skipped unexamined), then reports
// the first missing required field in declaration order. With allow_array the record may also be
// an array of its values in declaration order. description is "struct Name".
std::expected<void, std::string> read_record(const Value& value, std::string_view description,
                                             std::span<FieldReader> fields, bool allow_array);

enum class VariantKind { Unit, Newtype, Struct };
struct Variant {
  std::string_view name;
  VariantKind kind;
};
struct VariantRead {
  std::size_t index;
  const Value* content;  // the value of a newtype or struct variant
};
// An enumeration value: a bare name or an object with the name as its single key.
Read<VariantRead> read_variant(const Value& value, std::span<const Variant> variants);

}  // namespace connection_store::json
