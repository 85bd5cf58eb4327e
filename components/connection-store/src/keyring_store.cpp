// Saved passwords in the Secret Service through libsecret. The SecretService calls are used rather
// than the simple password API so that no other libsecret back end (a file) is ever chosen.
#include <libsecret/secret.h>

#include "connection_store/credentials.hpp"
#include "credentials_log.hpp"
#include "logging/log.hpp"

namespace connection_store::credentials {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "velmarquin.SavedPassword";
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0].name = "target";
    out.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return out;
  }();
  return &s;
}

// The same schema for searches and removals by the target alone. gnome-keyring keeps an item's
// schema name apart from its attributes: a locked keyring matches no item by it, and an item read
// back from its file reports the generic schema. The target ("velmarquin/bookmark/<id>") is ours.
const SecretSchema* target_only_schema() {
  static const SecretSchema s = [] {
    SecretSchema out = *schema();
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return out;
  }();
  return &s;
}

constexpr std::string_view kGenericSchema = "org.freedesktop.Secret.Generic";

// 2 for an item under our schema, 1 for one under the generic schema a keyring file gives back,
// 0 for another program's item; a locked item shows no name and counts as 1 until unlocked.
int ownership(SecretItem* item) {
  if (secret_item_get_locked(item)) return 1;
  gchar* name = secret_item_get_schema_name(item);
  const std::string_view text = name != nullptr ? name : "";
  const int rank = text == schema()->name ? 2 : (text == kGenericSchema || text.empty() ? 1 : 0);
  g_free(name);
  return rank;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

struct ServiceHolder {
  SecretService* service = nullptr;
  ~ServiceHolder() {
    if (service) g_object_unref(service);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  explicit Attributes(std::string_view target) : value(target) {
    table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("target"), value.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  std::string value;
  GHashTable* table;
};

CredentialError map_error(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return CredentialError{CredentialError::Kind::Unavailable, {}};
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: return CredentialError{CredentialError::Kind::AccessDenied, {}};
      default: break;
    }
  }
  if (e->domain == G_IO_ERROR && (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_CONNECTION_CLOSED)) {
    return CredentialError{CredentialError::Kind::Unavailable, {}};
  }
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
    return CredentialError{CredentialError::Kind::AccessDenied, {}};
  }
  return CredentialError{CredentialError::Kind::Platform, fmt::format("Secret Service error: {}", e->message)};
}

// The session bus's Secret Service; any failure to reach it means there is no keyring to use.
std::expected<void, CredentialError> connect(ServiceHolder& holder) {
  ErrorHolder err;
  holder.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
  if (!holder.service) {
    logging::debug(kLogTarget, "the Secret Service could not be reached",
                   {{"error", err.error ? err.error->message : "unknown"}});
    return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, {}});
  }
  return {};
}

class KeyringCredentialStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> store(std::string_view target, const secure::SecretString& password) override {
    if (auto ok = check_password_size(password.size()); !ok) return ok;
    ServiceHolder service;
    if (auto ok = connect(service); !ok) return ok;
    Attributes attributes(target);
    // libsecret copies the bytes into its own wiping memory.
    SecretValue* value = secret_value_new(password.view().data(), static_cast<gssize>(password.size()), "text/plain");
    ErrorHolder err;
    const gboolean stored = secret_service_store_sync(service.service, schema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, attributes.value.c_str(), value,
                                                      nullptr, &err.error);
    secret_value_unref(value);
    if (!stored) {
      if (!err.error) return std::unexpected(CredentialError{CredentialError::Kind::Platform, "Secret Service error: the password was not stored"});
      return std::unexpected(map_error(err.error));
    }
    return {};
  }

  // A search that unlocks: a saved password in a locked keyring (a new login session) is asked
  // for through the keyring's own unlock prompt, as a store is; a lookup would just not find it.
  std::expected<std::optional<secure::SecretString>, CredentialError> load(std::string_view target) override {
    ServiceHolder service;
    if (auto ok = connect(service); !ok) return std::unexpected(ok.error());
    Attributes attributes(target);
    ErrorHolder err;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items =
        secret_service_search_sync(service.service, target_only_schema(), attributes.table, flags, nullptr, &err.error);
    ItemList found{items};
    if (err.error) return std::unexpected(map_error(err.error));
    SecretItem* item = nullptr;
    int best = 0;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* candidate = static_cast<SecretItem*>(at->data);
      if (const int rank = ownership(candidate); rank > best) {
        best = rank;
        item = candidate;
      }
    }
    if (!item) return std::optional<secure::SecretString>{};
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      // Still locked: the unlock was refused or dismissed.
      if (secret_item_get_locked(item)) {
        logging::info(kLogTarget, "the keyring stayed locked; the saved password is not available");
        return std::unexpected(CredentialError{CredentialError::Kind::AccessDenied, {}});
      }
      return std::optional<secure::SecretString>{};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    auto secret = secret_from_bytes(std::string_view(bytes ? bytes : "", bytes ? length : 0));
    secret_value_unref(value);
    if (!secret) return std::unexpected(secret.error());
    return std::optional<secure::SecretString>{std::move(*secret)};
  }

  std::expected<bool, CredentialError> remove(std::string_view target) override {
    ServiceHolder service;
    if (auto ok = connect(service); !ok) return std::unexpected(ok.error());
    Attributes attributes(target);
    ErrorHolder err;
    const gboolean removed =
        secret_service_clear_sync(service.service, target_only_schema(), attributes.table, nullptr, &err.error);
    if (err.error) return std::unexpected(map_error(err.error));
    return removed != FALSE;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> keyring_store() { return std::make_unique<KeyringCredentialStore>(); }

}  // namespace connection_store::credentials
