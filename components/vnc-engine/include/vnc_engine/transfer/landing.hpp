// File-system work of a receive, all relative to descriptors: the private staging folder made
// inside the destination, items made inside their parent's descriptor, the move into place that
// never replaces anything, and removal that never follows a link. A link planted on the way
// cannot redirect any of it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>

#include "vnc_engine/transfer/types.hpp"

namespace vnc_engine::transfer {

// An owned descriptor, closed on destruction.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The operating system's text for errno `error`.
std::string os_text(int error);

// Opens `path` as a folder; nothing when it is not one.
std::optional<Descriptor> open_folder(const std::string& path);

// Makes the folder `name` (mode 0700 when `private_folder`, else 0755) inside `parent` and
// opens it without following a link. The errno on failure.
std::expected<Descriptor, int> make_folder_at(int parent, const std::string& name, bool private_folder);

// Makes the file `name` inside `parent` for writing; fails when anything is there already.
std::expected<Descriptor, int> make_file_at(int parent, const std::string& name);

// Writes every byte; the errno on failure.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);

// A large file written without filling the page cache: each window written goes to writeback
// at once and, a window later, is waited for and dropped from the cache, so the same pages keep
// being reused. Filling the cache with a whole large file pushes out everyone else's, and where
// every page not touched lately is expensive to fill (a virtual machine), it runs several times
// slower than the disk. Smaller files keep the cache. Only advice: failures change nothing.
class WriteBehind {
 public:
  static constexpr std::uint64_t kFromSize = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kWindow = std::uint64_t{16} << 20;

  explicit WriteBehind(std::uint64_t declared_size) : on_(declared_size >= kFromSize) {}
  // The file's first `written` bytes are written.
  void advance(int fd, std::uint64_t written);

 private:
  bool on_;
  std::uint64_t handed_ = 0;
};

// True when something (a link included, not followed) is at `name` inside `parent`.
bool exists_at(int parent, const std::string& name);

// Removes `name` inside `parent` and, for a folder, everything in it, following no link.
void remove_tree_at(int parent, const std::string& name);

// Sets an open file's modification time from a host date (seconds since 1904); dates at or
// before 1970 and failures leave the time as it is.
void set_modified_time(int fd, std::uint64_t host_date);

// Bytes free for us at the folder, or nothing when unknown.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(int folder)>;
std::optional<std::uint64_t> free_space(int folder);

// A rename that never replaces what is at `to`: 0, or the errno.
using NoReplaceRename = std::function<int(int from_parent, const char* from, int to_parent, const char* to)>;
int rename_no_replace(int from_parent, const char* from, int to_parent, const char* to);

// How the move into place goes: `rename` (renameat2 with RENAME_NOREPLACE when empty); where the
// file system refuses the flag, a file is linked under the new name and unlinked from the old
// one, and a folder is refused.
enum class LandResult { Landed, Taken, Refused };
struct LandOutcome {
  LandResult result = LandResult::Landed;
  int error = 0;
};
LandOutcome land_at(int from_parent, const std::string& from, int to_parent, const std::string& to, bool is_folder,
                    const NoReplaceRename& rename = {});

}  // namespace vnc_engine::transfer
