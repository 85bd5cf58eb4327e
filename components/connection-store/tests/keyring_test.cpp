// The Secret Service store against a real gnome-keyring-daemon (run through run_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "connection_store/bookmark_store.hpp"
#include "connection_store/credentials.hpp"
#include "credential_contract.hpp"
#include "test_support.hpp"

namespace connection_store::credentials {
namespace keyring_test {

// A variable set to an empty text still counts as set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

class KeyringTest : public ::testing::Test {
 protected:
  // Skipping in SetUp also skips the test body, so no test of this fixture touches a keyring that
  // was not prepared for it.
  void SetUp() override {
    if (!env_set("VELMARQUIN_TEST_KEYRING")) GTEST_SKIP() << "needs the keyring set up by run_keyring.sh";
  }
  // This initializer runs when the fixture is constructed, before SetUp, so keyring_store() is
  // called even for tests that are then skipped.
  std::unique_ptr<CredentialStore> store = keyring_store();
};

TEST_F(KeyringTest, KeepsTheContract) { testing::check_credential_contract(*store); }

TEST_F(KeyringTest, PasswordsNeverReachTheLog) {
  // Capture starts before the password is saved, so the search at the end covers saving, loading,
  // refusal and removal.
  testing::LogCapture logs;
  const std::string password = "zebra-Quartz-7741-secret";
  const ProfileId id = ProfileId::generate();
  auto target = save_password(*store, id, secure::SecretString(password));
  ASSERT_TRUE(target) << to_string(target.error());
  // The profile generates its own id, different from the one the password was saved under. That
  // makes the saved target a foreign reference for it.
  ConnectionProfile profile("Office", "office.example", 5900, Timestamp::now_utc());
  auto loaded = store->load(*target);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(loaded->value().view(), password);
  // A planted reference is refused (and logged) without reading anything.
  profile.credential_ref = *target;
  EXPECT_FALSE(load_saved_password(*store, profile)->has_value());
  // Removal returning true also proves that the refused load left the entry in place.
  EXPECT_TRUE(*store->remove(*target));
  EXPECT_EQ(logs.all().find(password), std::string::npos);
}

// Another program may store bytes under our schema; they load as an error, not as text.
TEST_F(KeyringTest, StoredBytesThatAreNotUtf8AreAnError) {
  // The name and the attribute have to match what the store searches for; otherwise load would
  // report an absent password instead of bad bytes. Zero initialization leaves the next attribute
  // name null, which ends the schema's attribute list.
  SecretSchema schema{};
  schema.name = "velmarquin.SavedPassword";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = "target";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  const std::string target = credential_target(ProfileId::generate());
  SecretValue* value = secret_value_new("\xff", 1, "application/octet-stream");
  GError* error = nullptr;
  // The attributes are passed as name and value pairs, and the last nullptr ends that list.
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted", value, nullptr, &error,
                                                "target", target.c_str(), nullptr))
      << (error ? error->message : "");
  // The caller still owns its reference to the value after the store call and has to release it.
  secret_value_unref(value);
  auto loaded = store->load(target);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::NotUtf8);
  // An entry that cannot be decoded must still be removable, and removing it keeps the planted
  // bytes out of the keyring afterwards.
  EXPECT_TRUE(*store->remove(target));
}

TEST_F(KeyringTest, ForgettingAHostRemovesItsPassword) {
  testing::TempDir dir;
  auto bookmarks = BookmarkStore::open(dir.path());
  ASSERT_TRUE(bookmarks);
  ConnectionProfile p("Office", "office.example", 5900, Timestamp::now_utc());
  auto target = save_password(*store, p.id, secure::SecretString("pw"));
  ASSERT_TRUE(target);
  // The reference is set to the bookmark's own target before writing, so the file and the password
  // are linked when forget runs.
  p.credential_ref = *target;
  ASSERT_TRUE(bookmarks->write_bookmark(p, Timestamp::now_utc()));
  auto outcome = bookmarks->forget(p, *store);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->file_removed);
  // Both halves have to succeed: the file is gone, no warning was raised about the credential, and
  // a fresh load finds nothing.
  EXPECT_FALSE(outcome->credential_warning);
  EXPECT_FALSE(store->load(*target)->has_value());
}

// A password saved in one login session, read in the next while the keyring is locked again
// (run_keyring_locked.sh runs each phase on a bus of its own and answers the unlock prompt).
const char* const kLockedTarget = "velmarquin/bookmark/locked-keyring-case";

// An unset variable matches no phase. The null test has to come first, because comparing a null
// pointer with a string_view would read through it.
bool phase_is(std::string_view phase) {
  const char* value = std::getenv("VELMARQUIN_TEST_KEYRING_PHASE");
  return value != nullptr && phase == value;
}

TEST(LockedKeyring, SavesForTheNextSession) {
  if (!phase_is("save")) GTEST_SKIP() << "run by run_keyring_locked.sh";
  // The entry is left in the keyring on purpose: the later phases run in other sessions and look
  // for this same target.
  ASSERT_TRUE(keyring_store()->store(kLockedTarget, secure::SecretString("saved-before-restart")));
}

TEST(LockedKeyring, ReadingAsksTheKeyringToUnlock) {
  if (!phase_is("unlock")) GTEST_SKIP() << "run by run_keyring_locked.sh";
  // This needs the "save" phase to have run first and an unlock prompt that gets answered. An
  // empty result would mean that a locked entry was mistaken for an absent one.
  auto loaded = keyring_store()->load(kLockedTarget);
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  ASSERT_TRUE(loaded->has_value()) << "the locked password was not found";
  EXPECT_EQ((*loaded)->view(), "saved-before-restart");
}

TEST(LockedKeyring, ARefusedUnlockIsAccessDenied) {
  if (!phase_is("refuse")) GTEST_SKIP() << "run by run_keyring_locked.sh";
  auto loaded = keyring_store()->load(kLockedTarget);
  // A refusal must be an error; an empty optional would tell the user that no password was ever
  // saved.
  ASSERT_FALSE(loaded) << "a password was read from a keyring that stayed locked";
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::AccessDenied);
}

// No session bus: every operation reports the store as unavailable and nothing is written to disk.
TEST(NoService, EveryOperationIsUnavailable) {
  if (!env_set("VELMARQUIN_TEST_NO_BUS")) GTEST_SKIP() << "needs the empty environment set up by run_keyring.sh";
  // Creating the store succeeds even without a bus, so the failure shows up in the individual
  // operations.
  auto store = keyring_store();
  const std::string target = credential_target(ProfileId::generate());
  // Comparing with a whole error value also checks that no detail message is attached, not just
  // the kind.
  const CredentialError unavailable{CredentialError::Kind::Unavailable, {}};
  EXPECT_EQ(store->store(target, secure::SecretString("pw")).error(), unavailable);
  EXPECT_EQ(store->load(target).error(), unavailable);
  EXPECT_EQ(store->remove(target).error(), unavailable);
  EXPECT_EQ(to_string(unavailable), "the credential store is unavailable on this platform");
  // HOME has to be set, since a path cannot be built from a null pointer, and its folder has to be
  // empty beforehand for the check to mean anything.
  const std::filesystem::path home = std::getenv("HOME");
  EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was written under " << home;
}

}  // namespace keyring_test
}  // namespace connection_store::credentials
