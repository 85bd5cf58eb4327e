#include "store_callbacks.hpp"

#include <fmt/format.h>

#include "connection_store/text.hpp"
#include "hosts_state.hpp"
#include "state/runtime_host.hpp"
#include "sidebar_flows.hpp"
#include "store_tasks.hpp"
#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_lookup.hpp"

namespace velmarquin::app {
namespace {

using connection_store::Timestamp;

struct TaskContext {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<stores::Stores> stores;
  HostsOwner owner;

  void start(std::move_only_function<void()> task) const {
    if (runtime && stores) spawn_blocking(*runtime, std::move(task));
  }
};

TaskContext context_of(const HostsState& state) { return {state.runtime, state.stores, state.self}; }

}  // namespace

std::string fingerprint_hex(const std::array<std::uint8_t, 32>& fingerprint) {
  std::string text;
  text.reserve(64);
  for (auto byte : fingerprint) text += fmt::format("{:02x}", byte);
  return text;
}

std::optional<std::array<std::uint8_t, 32>> fingerprint_bytes(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(hex[2 * i]);
    const int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::shared_ptr<OutcomeCallback> on_connected_record_recent(HostsState& state, std::string name, std::string host,
                                                            std::uint16_t port, connection_store::Protocol protocol,
                                                            std::optional<connection_store::ProfileId> saved_host) {
  return std::make_shared<OutcomeCallback>(
      [context = context_of(state), name = std::move(name), host = std::move(host), port, protocol,
       saved_host = std::move(saved_host)](SessionOutcome outcome) {
        // Only a connection that was made is remembered.
        if (outcome.kind != SessionOutcome::Kind::Connected) return;
        connection_store::RecentSession entry;
        entry.profile_id = saved_host;
        entry.name = name;
        entry.host = host;
        entry.port = port;
        entry.protocol = protocol;
        entry.at = Timestamp::now_utc();
        entry.outcome = connection_store::RecentOutcome::connected();
        context.start([owner = context.owner, stores = context.stores, entry = std::move(entry), saved_host]() mutable {
          record_session_task(owner, stores, std::move(entry), saved_host, post_hosts_changed, post_host_list_update);
        });
      });
}

std::shared_ptr<PasswordAcceptedCallback> on_sign_in_save_password(HostsState& state, connection_store::ProfileId id) {
  return std::make_shared<PasswordAcceptedCallback>(
      [context = context_of(state), id = std::move(id)](const std::string& user_name,
                                                        const secure::SecretString& password) {
        if (password.empty()) return;
        context.start([owner = context.owner, stores = context.stores, id, user = std::string(connection_store::text::trim(user_name)), password] {
          save_password_task(owner, stores, id, password, user, post_host_list_update);
        });
      });
}

std::shared_ptr<PasswordAcceptedCallback> on_sign_in_save_new_host_password(HostsState& state, std::string name,
                                                                            std::string host, std::uint16_t port,
                                                                            connection_store::Protocol protocol) {
  return std::make_shared<PasswordAcceptedCallback>(
      [context = context_of(state), name = std::move(name), host = std::move(host), port, protocol](
          const std::string& user_name, const secure::SecretString& password) {
        if (password.empty()) return;
        std::optional<connection_store::ConnectionProfile> saved;
        // Only the host's own text and port: a name that any machine on the network announces
        // must not decide which host a password is attached to.
        if (auto state = context.owner.lock()) {
          auto hosts = state->hosts.borrow();
          if (const auto* found = sidebar::find_saved_host_by_own_address(*hosts, host, port))
            saved = sidebar::clone_host_record(*found);
        }
        if (!saved) {
          saved.emplace(name, host, port, Timestamp::now_utc());
          saved->protocol = protocol;
        }
        context.start([owner = context.owner, stores = context.stores, profile = std::move(*saved),
                       user = std::string(connection_store::text::trim(user_name)), password]() mutable {
          save_new_host_password_task(owner, stores, std::move(profile), password, user, post_host_list_update);
        });
      });
}

std::shared_ptr<CertificateCallback> on_certificate_accepted_remember(HostsState& state, connection_store::ProfileId id) {
  return std::make_shared<CertificateCallback>(
      [context = context_of(state), id = std::move(id)](std::array<std::uint8_t, 32> fingerprint) {
        context.start([owner = context.owner, stores = context.stores, id, text = fingerprint_hex(fingerprint)] {
          remember_certificate_task(owner, stores, id, text, post_host_list_update);
        });
      });
}

}  // namespace velmarquin::app
