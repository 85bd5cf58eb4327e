// The "bookmarks" folder: one file per saved host, named after its id.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/credentials.hpp"
#include "connection_store/id.hpp"
#include "connection_store/profile.hpp"
#include "connection_store/store_error.hpp"
#include "connection_store/timestamp.hpp"

namespace connection_store {

struct BookmarkLoad {
  std::vector<ConnectionProfile> profiles;  // by name, then id
  std::vector<BookmarkProblem> problems;    // by file name, then message
};

struct CredentialWarning {
  std::string target;
  std::string message;  // the credential error's text
};

struct DeleteOutcome {
  bool file_removed = false;
  std::optional<CredentialWarning> credential_warning;
};

class BookmarkStore {
 public:
  // Creates "<data folder>/bookmarks" when missing and removes stale temporary files in it.
  static std::expected<BookmarkStore, StoreError> open(const std::filesystem::path& data_folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_of(const ProfileId& id) const;
  // The lock file that every change of a bookmark holds, across running copies of the program.
  std::filesystem::path lock_path() const;

  std::expected<ConnectionProfile, BookmarkProblem> load(const ProfileId& id) const;
  std::expected<BookmarkLoad, StoreError> load_all() const;

  // Validates and writes a copy whose "updated_at" is now (never before "created_at").
  std::expected<void, StoreError> write_bookmark(const ConnectionProfile& profile, const Timestamp& now);

  // Loads the bookmark, lets change edit it and writes it back, all under the store's locks (the
  // process's and the lock file's), so that two such updates of one bookmark (a saved password and
  // a connection stamp), in one running program or in two, never lose either change. The id cannot be changed. Returns the record as written.
  using Change = std::function<std::expected<void, StoreError>(ConnectionProfile&)>;
  std::expected<ConnectionProfile, StoreError> update(const ProfileId& id, const Timestamp& now, const Change& change);

  // Sets "last_connected_at" (whole seconds) through update.
  std::expected<ConnectionProfile, StoreError> mark_connected(const ProfileId& id, const Timestamp& now);

  // Removes the file, then the bookmark's saved password; a password that cannot be removed is a
  // warning, not a failure.
  std::expected<DeleteOutcome, StoreError> forget(const ConnectionProfile& profile,
                                                  credentials::CredentialStore& credentials);
  std::expected<bool, StoreError> remove_bookmark_file(const ConnectionProfile& profile);

  std::uint64_t write_count() const;

 private:
  struct Lock {
    mutable std::mutex mutex;
    std::uint64_t counter = 0;
  };
  explicit BookmarkStore(std::filesystem::path folder);
  std::expected<std::string, StoreError> prepare(ConnectionProfile& copy, const Timestamp& now) const;
  std::expected<void, StoreError> write_locked(const ConnectionProfile& copy, const std::string& bytes);

  std::filesystem::path folder_;
  std::unique_ptr<Lock> lock_;
};

}  // namespace connection_store
