#include "connection_store/store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "files.hpp"
#include "connection_store/text.hpp"

namespace connection_store {

namespace files {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking open: a planted FIFO must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::invalid_input("not a regular file"));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(e));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string utf8_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) ? name : std::string();
}

}  // namespace files

namespace {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   std::uint64_t write_number) {
  if (target.empty() || target == target.root_path()) {
    return std::unexpected(IoError::invalid_input("target path has no parent directory"));
  }
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
    return std::unexpected(IoError::invalid_input("target path has no name"));
  }
  const std::filesystem::path temp = folder / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), write_number);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (fd < 0) return fail(IoError::from_errno(errno));
  if (auto ok = write_all(fd, bytes); !ok) return fail(ok.error());
  if (::fsync(fd) != 0) return fail(IoError::from_errno(errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(IoError::from_errno(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno));
  flush_folder(folder);
  return {};
}

std::expected<std::vector<std::filesystem::path>, IoError> remove_stale_temp_files(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return removed;
    return std::unexpected(IoError::from_errno(errno));
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      const int e = errno;
      ::closedir(dir);
      if (e != 0) return std::unexpected(IoError::from_errno(e));
      return removed;
    }
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || !name.ends_with(".tmp") || !text::is_valid_utf8(name)) continue;
    const std::filesystem::path path = folder / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto& m = st.st_mtim;
    const bool future = m.tv_sec > now.tv_sec || (m.tv_sec == now.tv_sec && m.tv_nsec > now.tv_nsec);
    bool stale = future;
    if (!future) {
      // The age in whole seconds: 59.9 s is still fresh.
      std::int64_t age = now.tv_sec - m.tv_sec;
      if (now.tv_nsec < m.tv_nsec) --age;
      stale = age >= 60;
    }
    if (stale && ::unlink(path.c_str()) == 0) removed.push_back(path);
  }
}

StoreFile::StoreFile(std::filesystem::path path) : path_(std::move(path)), counter_(std::make_unique<Counter>()) {}

StoreFile::Guard::Guard(StoreFile& file) : file_(&file), lock_(file.counter_->mutex) {}

std::expected<void, StoreError> StoreFile::Guard::write(std::string_view bytes) {
  const std::uint64_t number = ++file_->counter_->value;
  if (auto ok = write_file_atomically(file_->path_, bytes, number); !ok) {
    return std::unexpected(StoreError::from_io(file_->path_, ok.error()));
  }
  return {};
}

std::uint64_t StoreFile::write_count() const {
  std::lock_guard lock(counter_->mutex);
  return counter_->value;
}

}  // namespace connection_store
