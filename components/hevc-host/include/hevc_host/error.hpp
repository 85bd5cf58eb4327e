// The one error of the HEVC reader, with its fixed texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "avc_host/error.hpp"

namespace hevc_host {

struct Error {
  enum class Kind : std::uint8_t {
    Truncated,
    MalformedExpGolomb,
    OutOfRange,
    Unsupported,
    MissingParameterSet,
    NoActiveParameterSets,
    MissingReference,
    Accelerator,
  };

  Kind kind = Kind::Truncated;
  // Element name, feature, "pps"/"sps" or message, by kind.
  std::string name;
  std::int64_t value = 0;  // OutOfRange value, parameter-set id or POC

  static Error truncated() { return {Kind::Truncated, {}, 0}; }
  static Error out_of_range(std::string name, std::int64_t value) { return {Kind::OutOfRange, std::move(name), value}; }
  static Error unsupported(std::string feature) { return {Kind::Unsupported, std::move(feature), 0}; }
  static Error missing_parameter_set(std::string which, std::uint32_t id) { return {Kind::MissingParameterSet, std::move(which), id}; }
  static Error no_active_parameter_sets() { return {Kind::NoActiveParameterSets, {}, 0}; }
  static Error accelerator(std::string message) { return {Kind::Accelerator, std::move(message), 0}; }
  // The shared bit reader reports in the H.264 reader's terms; the kinds and texts are the same.
  static Error from_bits(const avc_host::Error& error);

  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace hevc_host
