// Verification of minisign signatures: Ed25519 over the BLAKE2b-512 hash of the file ("ED"), or
// over the file itself (the legacy "Ed"), plus the global signature that binds the trusted
// comment. Keys and signatures are accepted as the file text or as the Base64 of that text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmarquin::app::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // A public-key file (an untrusted comment and the key line), its Base64, or the key line alone.
  static std::expected<PublicKey, std::string> parse(std::string_view text);
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // A signature file (four lines) or its Base64.
  static std::expected<Signature, std::string> parse(std::string_view text);
};

// The error says what did not match; success means the content is what the key's owner signed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> content);
// The same for a file, hashed as it is read for "ED" signatures.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file);

}  // namespace velmarquin::app::updates::minisign
