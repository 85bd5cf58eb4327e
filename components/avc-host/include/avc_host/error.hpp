// The one error of the H.264 reader, with its fixed texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace avc_host {

struct Error {
  enum class Kind : std::uint8_t {
    Truncated,
    MalformedExpGolomb,
    OutOfRange,
    Unsupported,
    NoActiveParameterSets,
    Accelerator,
  };

  Kind kind = Kind::Truncated;
  // Element name (OutOfRange), feature (Unsupported) or message (Accelerator).
  std::string name;
  std::int64_t value = 0;

  static Error truncated() { return {Kind::Truncated, {}, 0}; }
  static Error malformed_exp_golomb() { return {Kind::MalformedExpGolomb, {}, 0}; }
  static Error out_of_range(std::string name, std::int64_t value) { return {Kind::OutOfRange, std::move(name), value}; }
  static Error unsupported(std::string feature) { return {Kind::Unsupported, std::move(feature), 0}; }
  static Error no_active_parameter_sets() { return {Kind::NoActiveParameterSets, {}, 0}; }
  static Error accelerator(std::string message) { return {Kind::Accelerator, std::move(message), 0}; }

  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace avc_host
