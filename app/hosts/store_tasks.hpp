// The one-shot store tasks: each runs once on a blocking thread of the runtime with copies of what
// it needs, calls the connection store, and either posts its outcome to the continuation its caller
// names, on the UI thread while the hosts' state lives, or logs its failure. None retries; none asks the user anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "connection_store/bookmark_store.hpp"
#include "connection_store/profile.hpp"
#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"
#include "secure/secret.hpp"

namespace velmarquin::stores {
struct Stores;
}

namespace velmarquin::app {

struct HostsState;
struct SharedAppSettings;
using HostsOwner = std::weak_ptr<HostsState>;

using ProfileResult = std::expected<connection_store::ConnectionProfile, std::string>;

// The step on the UI thread that takes a task's outcome. The caller names it, so that the tasks
// know nothing of what their outcomes change.
template <class T>
using Then = void (*)(HostsState&, T);
using ProfileChanged = Then<connection_store::ConnectionProfile>;
using RecentChanged = Then<std::vector<connection_store::RecentSession>>;

// What the hosts-load task hands to the UI thread.
struct HostsLoaded {
  std::vector<connection_store::ConnectionProfile> profiles;
  std::vector<connection_store::BookmarkProblem> problems;
  std::vector<connection_store::RecentSession> recent;
  connection_store::AppSettings settings;
};

// What the forget task hands to the UI thread once the host's file is gone.
struct ForgottenHost {
  connection_store::ProfileId id;
  std::optional<std::vector<connection_store::RecentSession>> recent;  // none: the history stayed
  std::optional<connection_store::CredentialWarning> password_warning;
};

// A saved host read for connecting, with its password.
struct OpenedProfile {
  connection_store::ConnectionProfile profile;
  std::optional<secure::SecretString> password;
};
struct OpenedHost {
  std::expected<OpenedProfile, std::string> host;
  bool reconnect = false;
  std::uint64_t tab_id = 0;
};

// Stores the password under the profile's id, points "credential_ref" at it, takes a non-empty
// user name and writes the bookmark. A failed write leaves the password stored.
ProfileResult store_password_in_profile(stores::Stores& stores, connection_store::ConnectionProfile profile,
                                        const secure::SecretString& password, std::string_view user_name);
// Logs "{context}: {error}" or posts the profile to `then`.
void finish_profile_update(const HostsOwner& owner, ProfileResult result, std::string_view context, ProfileChanged then);

void record_session_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, connection_store::RecentSession entry,
                         std::optional<connection_store::ProfileId> saved_host, RecentChanged recent_changed,
                         ProfileChanged profile_changed);
void save_password_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                        const secure::SecretString& password, const std::string& user_name, ProfileChanged then);
void save_new_host_password_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores,
                                 connection_store::ConnectionProfile profile, const secure::SecretString& password,
                                 const std::string& user_name, ProfileChanged then);
// `fingerprint` is 64 lower-case hexadecimal digits.
void remember_certificate_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                               const std::string& fingerprint, ProfileChanged then);
void load_saved_host_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const connection_store::ProfileId& id,
                          bool reconnect, std::uint64_t tab_id, Then<OpenedHost> then);

namespace sidebar {

void save_settings_task(const HostsOwner& owner, const std::shared_ptr<SharedAppSettings>& shared, const std::shared_ptr<stores::Stores>& stores,
                        Then<std::string> failed);
void load_hosts_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, Then<HostsLoaded> then);
void forget_host_task(const HostsOwner& owner, const connection_store::ConnectionProfile& profile, const std::shared_ptr<stores::Stores>& stores,
                      Then<ForgottenHost> forgotten, Then<std::string> failed);
void save_host_task(const HostsOwner& owner, connection_store::ConnectionProfile profile, const secure::SecretString& password,
                    bool forget_password, const std::shared_ptr<stores::Stores>& stores, Then<ProfileResult> then);
void clear_recent_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, RecentChanged then);
void start_discovery_task(const HostsOwner& owner, const std::shared_ptr<stores::Stores>& stores, const std::shared_ptr<std::atomic<bool>>& enabled,
                          const std::shared_ptr<std::atomic<bool>>& rdp_check,
                          const std::shared_ptr<bonjour_discovery::DiscoveryListener>& listener,
                          Then<std::expected<bool, std::string>> then);
// The scanner sleeps between rounds: woken, it reads the port-check switch again.
void wake_discovery_task(const std::shared_ptr<stores::Stores>& stores);

}  // namespace sidebar

// Starts a task on the runtime's blocking pool and forgets it; without a runtime it is dropped.
void start_store_task(HostsState& state, std::move_only_function<void()> task);

}  // namespace velmarquin::app
