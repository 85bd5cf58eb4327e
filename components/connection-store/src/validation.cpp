/*
 * Checks a connection profile against the rules for a storable bookmark and turns a broken rule
 * into a kind, a short name or a sentence for the user. validate() tests the rules in a fixed
 * order and returns the first failure only, so a profile with several faults reports just one. The
 * text functions work from the resulting error alone and need no profile.
 */
#include <algorithm>

#include "connection_store/profile.hpp"
#include "connection_store/validation.hpp"
#include "connection_store/text.hpp"

namespace connection_store {

namespace {

// An empty string passes. A program folder may therefore be empty, while validate() checks the
// command for blankness separately.
bool valid_program_text(std::string_view s) { return s.size() <= 255 && !text::has_control(s); }

// Accepts both letter cases but no separators, so a fingerprint written with colons fails.
bool is_hex_fingerprint(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::string_view name(ValidationErrorKind kind) {
  // Indexed by the numeric value of the kind: the names must stay in the order of the enum, and a
  // new kind needs its entry here.
  static constexpr std::string_view kNames[] = {
      "NoSchemaVersion", "NewerSchema",      "BadName",          "BadHost",       "ZeroPort",
      "BadUserName",     "BadFingerprint",   "TooManyEncodings", "RepeatedEncoding",
      "BadResolution",   "BadScale",         "BadProgram",       "UpdatedBeforeCreated"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string to_string(const ValidationError& e) {
  switch (e.kind) {
    case ValidationErrorKind::NoSchemaVersion: return "bookmark has no schema version";
    case ValidationErrorKind::NewerSchema:
      return fmt::format("bookmark was written by a newer version of this application (schema {})",
                         e.schema_version);
    case ValidationErrorKind::BadName:
      return "bookmark name must be 1..=128 characters and contain no control characters";
    case ValidationErrorKind::BadHost:
      return "host must be 1..=255 characters with no whitespace, control characters, or slashes";
    case ValidationErrorKind::ZeroPort: return "port must not be zero";
    case ValidationErrorKind::BadUserName:
      return "user name must be at most 128 characters and contain no control characters";
    case ValidationErrorKind::BadFingerprint: return "certificate fingerprint is not 64 hex digits";
    case ValidationErrorKind::TooManyEncodings: return "at most 16 preferred encodings may be listed";
    case ValidationErrorKind::RepeatedEncoding: return "preferred encodings must not repeat";
    case ValidationErrorKind::BadResolution: return "a fixed resolution must be 200 to 8192 pixels on each side";
    case ValidationErrorKind::BadScale: return "the scale must be 100 to 500 per cent";
    case ValidationErrorKind::BadProgram:
      return "a program and its folder must be at most 255 characters without control characters";
    case ValidationErrorKind::UpdatedBeforeCreated: return "bookmark was updated before it was created";
  }
  // Reached only for a value that matches none of the cases above.
  return "invalid bookmark";
}

std::expected<void, ValidationError> ConnectionProfile::validate() const {
  // The version is filled in only for NewerSchema, whose message prints it; other kinds carry 0.
  auto fail = [](ValidationErrorKind kind, std::uint32_t version = 0) {
    return std::unexpected(ValidationError{kind, version});
  };
  // The schema is judged before the fields, so a newer bookmark is reported as newer even if its
  // fields would also break the rules below.
  if (schema_version == 0) return fail(ValidationErrorKind::NoSchemaVersion);
  if (schema_version > kBookmarkSchemaVersion) return fail(ValidationErrorKind::NewerSchema, schema_version);
  if (text::is_blank(name) || name.size() > 128 || text::has_control(name)) return fail(ValidationErrorKind::BadName);
  if (host.empty() || host.size() > 255 || text::has_control(host) || text::has_whitespace(host) ||
      host.find('/') != std::string::npos) {
    return fail(ValidationErrorKind::BadHost);
  }
  if (port == 0) return fail(ValidationErrorKind::ZeroPort);
  // The user name is optional; without one there is nothing to check.
  if (username && (username->size() > 128 || text::has_control(*username))) {
    return fail(ValidationErrorKind::BadUserName);
  }
  if (certificate_fingerprint && !is_hex_fingerprint(*certificate_fingerprint)) {
    return fail(ValidationErrorKind::BadFingerprint);
  }
  const auto& encodings = vnc.preferred_encodings;
  if (encodings.size() > 16) return fail(ValidationErrorKind::TooManyEncodings);
  // Compares each entry with those before it. The size check above must come first, as it limits
  // this to 120 comparisons for 16 entries.
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    if (std::find(encodings.begin(), encodings.begin() + static_cast<std::ptrdiff_t>(i), encodings[i]) !=
        encodings.begin() + static_cast<std::ptrdiff_t>(i)) {
      return fail(ValidationErrorKind::RepeatedEncoding);
    }
  }
  // Width and height count only for a fixed resolution; other kinds may hold any numbers. Both
  // bounds are inclusive, so 200 and 8192 pass while 199 and 8193 fail.
  if (rdp.resolution.kind == RdpResolution::Kind::Fixed) {
    auto in_range = [](std::uint16_t side) { return side >= 200 && side <= 8192; };
    if (!in_range(rdp.resolution.width) || !in_range(rdp.resolution.height)) {
      return fail(ValidationErrorKind::BadResolution);
    }
  }
  // The percentage is likewise looked at only when the scale is given in per cent.
  if (rdp.scale.kind == RdpScale::Kind::Percent && (rdp.scale.percent < 100 || rdp.scale.percent > 500)) {
    return fail(ValidationErrorKind::BadScale);
  }
  if (rdp.program && (!valid_program_text(rdp.program->command) || !valid_program_text(rdp.program->directory) ||
                      text::is_blank(rdp.program->command))) {
    return fail(ValidationErrorKind::BadProgram);
  }
  // Compares instants, not fields, so differing offsets do not matter: created at 12:00+02:00 and
  // updated at 10:00Z are equal. Equal times pass, as for a bookmark never changed since its
  // creation.
  if (updated_at.instant() < created_at.instant()) return fail(ValidationErrorKind::UpdatedBeforeCreated);
  return {};
}

}  // namespace connection_store
