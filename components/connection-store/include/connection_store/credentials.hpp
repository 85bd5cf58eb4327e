// Saved passwords: one secret per saved host in the desktop keyring (Secret Service), under the
// target "velmarquin/bookmark/<id>". Never stored anywhere else.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connection_store/id.hpp"
#include "secure/secret.hpp"

namespace connection_store {
class ConnectionProfile;
}

namespace connection_store::credentials {

inline constexpr std::size_t kMaxPasswordBytes = 2560;

struct CredentialError {
  enum class Kind : std::uint8_t { Unavailable, AccessDenied, NotUtf8, Platform };
  Kind kind;
  std::string text;  // Platform

  bool operator==(const CredentialError&) const = default;
};

std::string_view name(CredentialError::Kind kind);
std::string to_string(const CredentialError& error);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Replaces any password saved under the target.
  virtual std::expected<void, CredentialError> store(std::string_view target, const secure::SecretString& password) = 0;
  // Nothing when no password is saved under the target.
  virtual std::expected<std::optional<secure::SecretString>, CredentialError> load(std::string_view target) = 0;
  // True when a password was removed, false when none was saved.
  virtual std::expected<bool, CredentialError> remove(std::string_view target) = 0;
};

// The Secret Service implementation (gnome-keyring and the like) with our own schema; every
// operation fails with Unavailable when no service can be reached.
std::unique_ptr<CredentialStore> keyring_store();

// For tests: a process-local store with the same limit and checks.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> store(std::string_view target, const secure::SecretString& password) override;
  std::expected<std::optional<secure::SecretString>, CredentialError> load(std::string_view target) override;
  std::expected<bool, CredentialError> remove(std::string_view target) override;

  // Puts raw bytes under a target, as another program could.
  void put_raw(std::string_view target, secure::SecretBytes bytes);
  // Makes every later operation fail with this error (nothing to go back to normal).
  void fail_with(CredentialError error);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, secure::SecretBytes, std::less<>> entries_;
  std::optional<CredentialError> failure_;
};

// "velmarquin/bookmark/" and the id.
std::string credential_target(const ProfileId& id);

// Stores the password under the host's target and returns the target.
std::expected<std::string, CredentialError> save_password(CredentialStore& store, const ProfileId& id,
                                                          const secure::SecretString& password);

// The password saved for a bookmark. Only the target derived from the bookmark's own id is read:
// a "credential_ref" naming anything else (an edited or planted file) counts as no saved password
// and is logged.
std::expected<std::optional<secure::SecretString>, CredentialError> load_saved_password(
    CredentialStore& store, const ConnectionProfile& profile);

// Whether the bookmark's "credential_ref" is the one its id gives; a different one is logged.
bool credential_ref_matches(const ConnectionProfile& profile);

// The size limit and the UTF-8 rule every implementation applies.
std::expected<void, CredentialError> check_password_size(std::size_t bytes);
std::expected<secure::SecretString, CredentialError> secret_from_bytes(std::string_view bytes);

}  // namespace connection_store::credentials

template <>
struct fmt::formatter<connection_store::credentials::CredentialError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const connection_store::credentials::CredentialError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(connection_store::credentials::to_string(e), ctx);
  }
};
