// What every CredentialStore must do, run against the in-memory store and against a real keyring.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "connection_store/credentials.hpp"
#include "connection_store/id.hpp"

namespace connection_store::testing {

// The steps share one target and build on each other: absent, saved, overwritten, tried with each
// size, removed. The freshly generated id keeps the target apart from entries a real keyring
// already holds. A failed ASSERT returns from this function alone, and the caller carries on.
inline void check_credential_contract(credentials::CredentialStore& store) {
  using credentials::CredentialError;
  const ProfileId id = ProfileId::generate();
  const std::string target = credentials::credential_target(id);

  // Absence is a success holding an empty optional, and removing an absent entry succeeds with
  // false, which leaves errors for real failures.
  auto missing = store.load(target);
  ASSERT_TRUE(missing) << to_string(missing.error());
  EXPECT_FALSE(missing->has_value());
  auto removed_nothing = store.remove(target);
  ASSERT_TRUE(removed_nothing) << to_string(removed_nothing.error());
  EXPECT_FALSE(*removed_nothing);

  auto saved = credentials::save_password(store, id, secure::SecretString("first"));
  ASSERT_TRUE(saved) << to_string(saved.error());
  EXPECT_EQ(*saved, "velmarquin/bookmark/" + id.text());
  // Storing under an occupied target replaces the password. The two bytes after the space are one
  // non-ASCII character, so text outside ASCII has to survive too.
  ASSERT_TRUE(store.store(target, secure::SecretString("second \xc3\xa9")));
  EXPECT_EQ(store.load(target)->value().view(), "second \xc3\xa9");

  // Sizes count bytes: 2560 ASCII bytes fit, 2561 do not, nor 1000 three-byte characters.
  std::string three_byte;
  for (int i = 0; i < 1000; ++i) three_byte += "\u20ac";
  // The explicit length 10 (3 + 1 + 6) keeps the bytes after the embedded NUL, where a plain
  // literal would stop at "nul".
  struct Case {
    std::string password;
    bool stored;
  } cases[] = {
      {"", true},
      {std::string("nul\0inside", 10), true},
      {std::string(2560, 'p'), true},
      {std::string(2561, 'p'), false},
      {three_byte, false},
  };
  for (const auto& c : cases) {
    // Resetting to a known password shows that a rejected store leaves the earlier value in place.
    ASSERT_TRUE(store.store(target, secure::SecretString("before")));
    auto result = store.store(target, secure::SecretString(c.password));
    auto loaded = store.load(target);
    ASSERT_TRUE(loaded && loaded->has_value()) << c.password.size();
    if (c.stored) {
      ASSERT_TRUE(result) << c.password.size() << ": " << to_string(result.error());
      EXPECT_EQ(loaded->value().view(), c.password) << c.password.size();
    } else {
      ASSERT_FALSE(result) << c.password.size();
      EXPECT_EQ(result.error().kind, CredentialError::Kind::Platform);
      EXPECT_EQ(to_string(result.error()),
                "credential store failure: the password is longer than the keyring limit of 2560 bytes");
      EXPECT_EQ(loaded->value().view(), "before") << c.password.size();
    }
  }

  auto removed = store.remove(target);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(store.load(target)->has_value());
}

}  // namespace connection_store::testing
