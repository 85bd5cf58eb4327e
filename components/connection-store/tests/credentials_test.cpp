/*
 * Runs the shared contract against the in-memory credential store, then covers what the contract
 * leaves out: bytes that are not text, the wording of errors, and loading through a bookmark's
 * stored reference. The loading test saves passwords for two bookmarks and one foreign entry, then
 * varies the reference held by one bookmark and watches which password comes back. It also reads
 * the captured log, because a refusal must be reported there without revealing a password.
 */
#include <gtest/gtest.h>

#include "connection_store/credentials.hpp"
#include "connection_store/profile.hpp"
#include "credential_contract.hpp"
#include "test_support.hpp"

namespace connection_store::credentials {
namespace credentials_test {

TEST(MemoryCredentialStore, KeepsTheContract) {
  MemoryCredentialStore store;
  testing::check_credential_contract(store);
}

TEST(MemoryCredentialStore, BytesThatAreNotUtf8LoadAsAnError) {
  MemoryCredentialStore store;
  const std::uint8_t byte = 0xFF;
  // The byte 0xFF cannot occur in UTF-8, and put_raw takes bytes rather than text, so the fault
  // surfaces at load.
  store.put_raw("t", secure::SecretBytes(std::span<const std::uint8_t>(&byte, 1)));
  auto loaded = store.load("t");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::NotUtf8);
  EXPECT_EQ(to_string(loaded.error()), "stored credential is not valid UTF-8");
}

TEST(CredentialError, EveryKindHasItsText) {
  struct Case {
    CredentialError error;
    const char* text;
  } cases[] = {
      {{CredentialError::Kind::Unavailable, {}}, "the credential store is unavailable on this platform"},
      {{CredentialError::Kind::AccessDenied, {}}, "the credential store refused access"},
      {{CredentialError::Kind::NotUtf8, {}}, "stored credential is not valid UTF-8"},
      {{CredentialError::Kind::Platform, "Secret Service error: x"}, "credential store failure: Secret Service error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.error), c.text);
}

// A bookmark's "credential_ref" is never trusted to name what is read: an edited file must not be
// able to fetch another host's password and send it to its own host.
TEST(LoadSavedPassword, ReadsOnlyTheBookmarksOwnTarget) {
  // The capture has to exist before the first store call, or earlier log lines would escape the
  // search at the end.
  testing::LogCapture logs;
  MemoryCredentialStore store;
  ConnectionProfile victim("victim", "a", 1, testing::at(2024, 1, 1, 0, 0, 0));
  ConnectionProfile planted("planted", "b", 1, testing::at(2024, 1, 1, 0, 0, 0));
  ASSERT_TRUE(save_password(store, victim.id, secure::SecretString("victim-secret")));
  ASSERT_TRUE(store.store("other-program/entry", secure::SecretString("foreign-secret")));

  struct Case {
    std::optional<std::string> ref;
    bool gets_password;
  } cases[] = {
      {std::nullopt, false},
      {credential_target(victim.id), false},
      {"other-program/entry", false},
      {credential_target(planted.id), true},
  };
  // The bookmark's own password exists before the first case runs, so an empty result can only
  // come from the reference and not from a missing entry.
  ASSERT_TRUE(save_password(store, planted.id, secure::SecretString("own-secret")));
  for (const auto& c : cases) {
    planted.credential_ref = c.ref;
    auto loaded = load_saved_password(store, planted);
    ASSERT_TRUE(loaded);
    // A refused reference is a success without a password, not an error, just like a bookmark with
    // no reference.
    EXPECT_EQ(loaded->has_value(), c.gets_password) << c.ref.value_or("none");
    if (loaded->has_value()) {
      EXPECT_EQ(loaded->value().view(), "own-secret");
    }
  }
  const std::string text = logs.all();
  EXPECT_NE(text.find("not its own"), std::string::npos);
  for (const char* secret : {"victim-secret", "foreign-secret", "own-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace credentials_test
}  // namespace connection_store::credentials
