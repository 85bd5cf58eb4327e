// A scratch folder per test and the host's file-copy payloads, for the transfer tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rfb_protocol/filecopy.hpp"

namespace transfer_test {

namespace fs = std::filesystem;
namespace filecopy = rfb_protocol::filecopy;
using Bytes = std::vector<std::uint8_t>;

inline Bytes payload_of(const Bytes& message) { return Bytes(message.begin() + 14, message.end()); }

inline Bytes session_info(std::uint64_t bytes, std::uint64_t files, std::uint64_t folders) {
  return payload_of(filecopy::session_info_message(0, {bytes, files, files, folders}));
}

inline Bytes item(filecopy::ItemKind kind, const std::string& name, std::uint64_t size, std::uint32_t depth,
                  std::uint64_t modified = 0, std::optional<std::string> target = std::nullopt) {
  filecopy::NewItem record;
  record.kind = kind;
  record.name = name;
  record.size = size;
  record.depth = depth;
  record.dates = {modified, modified, modified};
  record.target = std::move(target);
  return payload_of(filecopy::item_message(0, record).value());
}
inline Bytes file_item(const std::string& name, std::uint64_t size, std::uint32_t depth = 0,
                       std::uint64_t modified = 0) {
  return item(filecopy::ItemKind::File, name, size, depth, modified);
}
inline Bytes folder_item(const std::string& name, std::uint32_t depth = 0) {
  return item(filecopy::ItemKind::Folder, name, 0, depth);
}

// Built by hand: a host's chunk may be larger than the client's own.
inline Bytes chunk(const std::string& data) {
  Bytes payload;
  for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  payload.insert(payload.end(), bytes, bytes + data.size());
  return payload;
}

// One deflate stream with a zlib header across the chunks of a receive, each sync-flushed.
class Deflater {
 public:
  Deflater() { deflateInit(&zs_, 6); }
  ~Deflater() { deflateEnd(&zs_); }
  Bytes chunk(const std::string& data) {
    Bytes out(deflateBound(&zs_, static_cast<uLong>(data.size())) + 64);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    deflate(&zs_, Z_SYNC_FLUSH);
    // Not resize: g++ 12 at -O1 reads a resize here as a possible huge growth and warns.
    out.erase(out.end() - zs_.avail_out, out.end());
    Bytes payload = {0, 0};
    for (std::uint32_t v : {static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(out.size())}) {
      for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    payload.insert(payload.end(), out.begin(), out.end());
    return payload;
  }

 private:
  z_stream zs_{};
};

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Whole, not a character at a time: the tests read files of hundreds of mebibytes, and their own
// code is unoptimised in the sanitizer build.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Data for large transfers, made without a loop over every byte: mebibyte k is a window at its
// own offset into one generated block, so no two of the first 4093 mebibytes are alike and
// a chunk lost, repeated or moved changes what lands.
class VariedBytes {
 public:
  static constexpr std::size_t kMebibyte = std::size_t{1} << 20;

  VariedBytes() : source_(kMebibyte + kOffsets, '\0') {
    std::uint32_t state = 2463534242u;
    for (auto& c : source_) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
  }
  std::string_view mebibyte(std::size_t k) const {
    return std::string_view(source_).substr(k * kStride % kOffsets, kMebibyte);
  }
  std::string first(std::size_t size) const {
    std::string out;
    out.reserve(size);
    for (std::size_t k = 0; out.size() < size; ++k) out.append(mebibyte(k).substr(0, size - out.size()));
    return out;
  }

 private:
  // A prime count of offsets: k * kStride differs modulo it for every k below it.
  static constexpr std::size_t kOffsets = 4093;
  static constexpr std::size_t kStride = 1021;
  std::string source_;
};

inline std::map<std::string, std::string> walk_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[relative] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[relative] = "<dir>";
    } else {
      out[relative] = read_file(it->path());
    }
  }
  return out;
}

// Everything under a folder: relative path to content ("<dir>" for folders, "-> t" for links).
// A staging tree the engine removes beside the walk can vanish under it: then it walks again.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  for (int attempt = 0;; ++attempt) {
    try {
      return walk_tree(root);
    } catch (const fs::filesystem_error&) {
      if (attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view suffix = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name() + std::string(suffix);
    for (auto& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / ("velmarquin-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace transfer_test
