// Wiping storage for secrets (passwords, keys, nonces, derived values): the bytes are
// overwritten with zeros when the value is destroyed or replaced. Never log the contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace secure {

// Does nothing for a null pointer or a size of 0, so an empty container can be passed as it is.
void wipe(void* data, std::size_t size);

// Owns its bytes in a vector and zeroes each buffer before giving it up. Pointers and spans taken
// from it end with the next append or resize that has to reallocate.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  // Takes over the buffer itself, so no second copy of the secret comes into being; clear() then
  // leaves the source empty.
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.clear(); }
  SecretBytes& operator=(const SecretBytes& other) {
    // Without this check, assigning an object to itself would wipe the value before it is copied.
    if (this != &other) {
      clear();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.clear();
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  void clear() {
    // Covers the capacity, not just the size, so bytes left beyond the current end are zeroed too.
    // This must come before the vector's clear(), which sets the size to 0 without overwriting
    // anything.
    wipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  // Grows without leaving copies behind: the old buffer is wiped before release.
  void append(std::span<const std::uint8_t> more);
  void resize(std::size_t size);

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  // Copies and then wipes the source. Moving a std::string may copy a short text out of its inline
  // buffer, so the source has to be zeroed in either case.
  SecretString(SecretString&& other) noexcept : text_(other.text_) { other.clear(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) assign(other.text_);
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      assign(other.text_);
      other.clear();
    }
    return *this;
  }
  ~SecretString() { clear(); }

  void assign(std::string_view text) {
    // Wiped first because assign may release the old buffer. The new text must therefore not be a
    // view into this object.
    clear();
    text_.assign(text);
  }
  void clear() {
    wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace secure
