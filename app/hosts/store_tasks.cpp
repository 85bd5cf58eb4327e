#include "store_tasks.hpp"

#include <fmt/format.h>

#include "connection_store/credentials.hpp"
#include "connection_store/timestamp.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "state/continuation.hpp"
#include "state/runtime_host.hpp"
#include "state/stores.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";
constexpr std::string_view kSidebarTarget = "velmarquin::app::sidebar";

using connection_store::ConnectionProfile;
using connection_store::Timestamp;

std::string text_of(const connection_store::BookmarkProblem& problem) { return problem.message; }
std::string text_of(const connection_store::StoreError& error) { return connection_store::to_string(error); }

}  // namespace

void start_store_task(HostsState& state, std::move_only_function<void()> task) {
  if (state.runtime) spawn_blocking(*state.runtime, std::move(task));
}

ProfileResult store_password_in_profile(stores::Stores& stores, ConnectionProfile profile,
                                        const secure::SecretString& password, std::string_view user_name) {
  if (!stores.credentials) return std::unexpected(std::string("the credential store is not available"));
  auto target = connection_store::credentials::save_password(*stores.credentials, profile.id, password);
  if (!target) return std::unexpected(connection_store::credentials::to_string(target.error()));
  profile.credential_ref = std::move(*target);
  if (!user_name.empty()) profile.username = std::string(user_name);
  if (auto written = stores.bookmarks.write_bookmark(profile, Timestamp::now_utc()); !written)
    return std::unexpected(text_of(written.error()));
  return profile;
}

void finish_profile_update(const HostsOwner& owner, ProfileResult result, std::string_view context, ProfileChanged then) {
  if (!result) {
    ::logging::warn(kTarget, fmt::format("{}: {}", context, result.error()));
    return;
  }
  post_continuation(owner, std::move(*result), then);
}

void record_session_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, connection_store::RecentSession entry,
                         std::optional<connection_store::ProfileId> saved_host, RecentChanged recent_changed,
                         ProfileChanged profile_changed) {
  if (auto recent = connection_store::record_recent(stores->recent, std::move(entry)); recent) {
    post_continuation(owner, std::move(recent->entries), recent_changed);
  } else {
    ::logging::warn(kTarget, fmt::format("recent sessions could not be written: {}", text_of(recent.error())));
  }
  if (!saved_host) return;
  auto stamped = stores->bookmarks.mark_connected(*saved_host, Timestamp::now_utc());
  if (!stamped) {
    ::logging::warn(kTarget,
                    fmt::format("the bookmark's last-connected time could not be written: {}", text_of(stamped.error())));
    return;
  }
  post_continuation(owner, std::move(*stamped), profile_changed);
}

void save_password_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                        const secure::SecretString& password, const std::string& user_name, ProfileChanged then) {
  auto loaded = stores->bookmarks.load(id);
  ProfileResult result = loaded ? store_password_in_profile(*stores, std::move(*loaded), password, user_name)
                                : ProfileResult(std::unexpected(text_of(loaded.error())));
  finish_profile_update(owner, std::move(result), "the password could not be saved", then);
}

void save_new_host_password_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, ConnectionProfile profile,
                                 const secure::SecretString& password, const std::string& user_name, ProfileChanged then) {
  finish_profile_update(owner, store_password_in_profile(*stores, std::move(profile), password, user_name),
                        "the password could not be saved", then);
}

void remember_certificate_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                               const std::string& fingerprint, ProfileChanged then) {
  auto loaded = stores->bookmarks.load(id);
  if (!loaded) {
    finish_profile_update(owner, std::unexpected(text_of(loaded.error())), "the certificate could not be remembered", then);
    return;
  }
  if (loaded->certificate_fingerprint == fingerprint) {
    finish_profile_update(owner, std::move(*loaded), "the certificate could not be remembered", then);
    return;
  }
  // Changed under the store's lock, so that a password saved at the same time is not undone.
  auto written = stores->bookmarks.update(id, Timestamp::now_utc(), [&](ConnectionProfile& profile) {
    profile.certificate_fingerprint = fingerprint;
    return std::expected<void, connection_store::StoreError>();
  });
  finish_profile_update(owner, written ? ProfileResult(std::move(*written)) : std::unexpected(text_of(written.error())),
                        "the certificate could not be remembered", then);
}

void load_saved_host_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                          bool reconnect, std::uint64_t tab_id, Then<OpenedHost> then) {
  auto opened = [&]() -> std::expected<OpenedProfile, std::string> {
    auto loaded = stores->bookmarks.load(id);
    if (!loaded) return std::unexpected(text_of(loaded.error()));
    if (auto valid = loaded->validate(); !valid) return std::unexpected(connection_store::to_string(valid.error()));
    OpenedProfile host{std::move(*loaded), std::nullopt};
    if (host.profile.credential_ref) {
      if (!stores->credentials) return std::unexpected(std::string("the credential store is not available"));
      auto password = connection_store::credentials::load_saved_password(*stores->credentials, host.profile);
      if (password) {
        host.password = std::move(*password);
      } else if (password.error().kind == connection_store::credentials::CredentialError::Kind::AccessDenied) {
        // The keyring stayed locked (its unlock refused): the host asks, and the card opens empty.
        ::logging::warn(kTarget, "the saved password could not be read: the keyring is locked");
      } else {
        return std::unexpected(connection_store::credentials::to_string(password.error()));
      }
    }
    return host;
  }();
  post_continuation(owner, OpenedHost{std::move(opened), reconnect, tab_id}, then);
}

namespace sidebar {

void save_settings_task(const HostsOwner& owner, const std::shared_ptr<SharedAppSettings>& shared, const std::shared_ptr<stores::Stores>& stores,
                        Then<std::string> failed) {
  std::expected<void, connection_store::StoreError> saved;
  {
    // Written under the lock: whichever save runs last writes the newest record.
    std::lock_guard lock(shared->mutex);
    saved = connection_store::save_settings(stores->settings, shared->value);
  }
  if (!saved) post_continuation(owner, text_of(saved.error()), failed);
}

void load_hosts_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, Then<HostsLoaded> then) {
  HostsLoaded loaded;
  loaded.settings = connection_store::load_settings(stores->settings).settings;
  if (auto all = stores->bookmarks.load_all(); !all) {
    ::logging::error(kSidebarTarget, fmt::format("the bookmarks could not be listed: {}", text_of(all.error())));
  } else {
    for (const auto& problem : all->problems)
      ::logging::warn(kSidebarTarget, fmt::format("a bookmark could not be loaded: {}", problem.message),
                      {{"file", problem.path.string()}});
    loaded.profiles = std::move(all->profiles);
    loaded.problems = std::move(all->problems);
  }
  loaded.recent = connection_store::load_recent(stores->recent).sessions.entries;
  post_continuation(owner, std::move(loaded), then);
}

void forget_host_task(const HostsOwner& owner, const ConnectionProfile& profile, const std::shared_ptr<stores::Stores>& stores,
                      Then<ForgottenHost> forgotten_then, Then<std::string> failed) {
  std::expected<connection_store::DeleteOutcome, connection_store::StoreError> removed =
      stores->credentials ? stores->bookmarks.forget(profile, *stores->credentials)
                          : std::unexpected(connection_store::StoreError::serialize("the credential store is not available"));
  if (!removed) {
    post_continuation(owner, text_of(removed.error()), failed);
    return;
  }
  ForgottenHost forgotten{profile.id, std::nullopt, std::move(removed->credential_warning)};
  if (auto recent = connection_store::forget_recent(stores->recent, profile.id); recent)
    forgotten.recent = std::move(recent->entries);
  else
    ::logging::warn(kSidebarTarget, fmt::format("the host's history could not be removed: {}", text_of(recent.error())));
  post_continuation(owner, std::move(forgotten), forgotten_then);
}

void save_host_task(const HostsOwner& owner, ConnectionProfile profile, const secure::SecretString& password, bool forget_password,
                    const std::shared_ptr<stores::Stores>& stores, Then<ProfileResult> then) {
  ProfileResult result = [&]() -> ProfileResult {
    if (forget_password && profile.credential_ref) {
      profile.credential_ref.reset();
      if (!stores->credentials) return std::unexpected(std::string("the credential store is not available"));
      auto removed = stores->credentials->remove(connection_store::credentials::credential_target(profile.id));
      if (!removed) return std::unexpected(connection_store::credentials::to_string(removed.error()));
    }
    // The user name stays as the editor set it.
    if (!password.empty()) return store_password_in_profile(*stores, std::move(profile), password, {});
    if (auto written = stores->bookmarks.write_bookmark(profile, Timestamp::now_utc()); !written)
      return std::unexpected(text_of(written.error()));
    return profile;
  }();
  post_continuation(owner, std::move(result), then);
}

void clear_recent_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, RecentChanged then) {
  auto cleared = connection_store::clear_recent(stores->recent);
  if (!cleared) {
    ::logging::warn(kSidebarTarget, fmt::format("recent sessions could not be cleared: {}", text_of(cleared.error())));
    return;
  }
  post_continuation(owner, std::move(cleared->entries), then);
}

void start_discovery_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const std::shared_ptr<std::atomic<bool>>& enabled,
                          const std::shared_ptr<std::atomic<bool>>& rdp_check,
                          const std::shared_ptr<bonjour_discovery::DiscoveryListener>& listener,
                          Then<std::expected<bool, std::string>> then) {
  auto result = stores->start_discovery(*enabled, rdp_check, listener);
  post_continuation(owner, std::move(result), then);
}

void wake_discovery_task(const std::shared_ptr<stores::Stores>& stores) { stores->wake_discovery(); }

}  // namespace sidebar
}  // namespace velmarquin::app
