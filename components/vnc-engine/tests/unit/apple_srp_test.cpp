// The Apple SRP and record computations against known answers from the independent generator
// (data/make_srp_vectors.py), with every random byte fixed, and their edge cases.
#include "secure/random.hpp"
#include "test_srp_host.hpp"
#include "vnc_engine/apple_record.hpp"
#include "vnc_engine/apple_srp.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace apple_srp_test {

using namespace vnc_engine;
using vnc_test::Bytes;

// Hands out fixed bytes in order; fails once they run out.
class FixedRandom : public secure::RandomSource {
 public:
  // With zeros_forever set the byte list is ignored and the source never runs out.
  explicit FixedRandom(Bytes bytes, bool zeros_forever = false) : bytes_(std::move(bytes)), zeros_(zeros_forever) {}
  bool fill(std::span<std::uint8_t> out) override {
    if (zeros_) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return true;
    }
    // The position never passes the end, so this subtraction cannot wrap. A request that is too
    // large fails whole: nothing is copied and the position stays put.
    if (bytes_.size() - at_ < out.size()) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
    at_ += out.size();
    return true;
  }
  // Lets a test prove that the code under test drew exactly as many bytes as the generator did.
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  Bytes bytes_;
  bool zeros_;
  std::size_t at_ = 0;
};

// Installs a fixed source for one scope.
class WithRandom {
 public:
  // The source is global to the process. The destructor clears it and does not bring back an
  // earlier one, so two of these must not be nested.
  explicit WithRandom(std::shared_ptr<FixedRandom> source) : source_(std::move(source)) {
    secure::set_random_source(source_);
  }
  ~WithRandom() { secure::set_random_source(nullptr); }
  FixedRandom& source() { return *source_; }

 private:
  // Shared ownership lets one source outlive several scopes and carry on where it stopped, which
  // the record vectors need for their padding.
  std::shared_ptr<FixedRandom> source_;
};

// Reads two digits at a time, so "0a1f" gives 0A 1F. Empty text gives no bytes, an odd last digit
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using Fields = std::map<std::string, Bytes>;
// Each line is a name followed by field=hex words; blank lines and those starting with # are
// skipped. The result is a vector because order matters: a record entry uses the keys of the rekey
// entry before it.
std::vector<std::pair<std::string, Fields>> vectors() {
  std::ifstream file(VNC_TEST_DATA_DIR "/srp_vectors.txt");
  // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A missing file
  // therefore yields an empty list, which the caller asserts against.
  EXPECT_TRUE(file) << "srp_vectors.txt is missing";
  std::vector<std::pair<std::string, Fields>> out;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, field;
    words >> name;
    Fields fields;
    while (words >> field) {
      const auto eq = field.find('=');
      fields[field.substr(0, eq)] = from_hex(field.substr(eq + 1));
    }
    out.emplace_back(name, std::move(fields));
  }
  return out;
}

// Reads big-endian, so 01 00 gives 256 and no bytes give 0. Beyond eight bytes the leading ones
// are shifted out.
std::uint64_t number(const Bytes& b) {
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

// Copies a view into a vector, which GoogleTest can compare and print, and which stays valid when
// the viewed buffer is reused.
Bytes vec(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

TEST(AppleSrpKnownAnswers, IdentityPasswordSecretsExchangesAndRecordsMatchTheGenerator) {
  const auto all = vectors();
  ASSERT_FALSE(all.empty());
  std::size_t records_checked = 0;
  // These three live outside the loop because they carry state from entry to entry: a rekey entry
  // fills them and the record entries after it use them up in order.
  std::optional<apple_record::RecordCiphers> ciphers;
  std::optional<apple_record::RecordDecryptor> per_block;
  std::shared_ptr<FixedRandom> padding;
  for (const auto& [name, f] : all) {
    if (name == "identity") {
      // Replays the generator's random bytes, without which the ciphertext would differ on every
      // run. Field lookups use at(), so a field missing from the data file throws and does not
      // pass as empty.
      WithRandom random(std::make_shared<FixedRandom>(f.at("random")));
      auto key = apple_srp::RsaPublicKey::from_der(f.at("key"));
      ASSERT_TRUE(key) << key.error().message;
      auto ciphertext = apple_srp::encrypt_identity(*key, f.at("account"));
      ASSERT_TRUE(ciphertext) << ciphertext.error().message;
      EXPECT_EQ(*ciphertext, f.at("ciphertext"));
      EXPECT_EQ(random.source().left(), 0u) << "the padding's zero bytes are redrawn in place";
    } else if (name == "x") {
      apple_srp::WorkControl control;
      auto x = apple_srp::derive_password_secret(f.at("password"), f.at("salt"), number(f.at("iterations")), control);
      ASSERT_TRUE(x);
      EXPECT_EQ(vec(x->span()), f.at("x")) << number(f.at("iterations")) << " iterations";
    } else if (name == "srp") {
      // Fixing the random bytes fixes the client's secret exponent, so the public value and
      // everything derived from it can be compared byte for byte.
      WithRandom random(std::make_shared<FixedRandom>(f.at("random")));
      const rfb_protocol::apple_srp::Challenge challenge{f.at("N"), f.at("g"), f.at("salt"), f.at("B"),
                                                         number(f.at("iterations")), ""};
      apple_srp::WorkControl control;
      auto out = apple_srp::client_exchange(challenge, f.at("password"), control);
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(out->public_value, f.at("A"));
      EXPECT_EQ(vec(out->session_key.span()), f.at("K"));
      EXPECT_EQ(vec(out->evidence.span()), f.at("M1"));
      EXPECT_EQ(vec(out->iv.span()), f.at("iv"));
      // The server's proof is checked through the exchange's own method, the other outputs by
      // comparison. The wrapping key below is derived from the finished exchange.
      EXPECT_TRUE(out->verify_server_proof(f.at("M2")));
      EXPECT_EQ(vec(apple_srp::wrapping_key(*out).span()), f.at("wrapping"));
    } else if (name == "rekey") {
      // The fixed-size spans take the length on trust, so the data file must supply at least 16
      // bytes here and 32 for the wrapped keys.
      const apple_record::WrappingKey key(auth::aes128_cipher(std::span<const std::uint8_t, 16>(f.at("wrapping").data(), 16)));
      const auto wrapped = std::span<const std::uint8_t, 32>(f.at("wrapped").data(), 32);
      ciphers.emplace(apple_record::record_ciphers_from_wrapped(wrapped, key));
      // The same wrapped keys are opened a second time to get an independent decryptor. Both read
      // every record, and each needs its own running state to stay in step with the sender.
      per_block.emplace(apple_record::record_ciphers_from_wrapped(wrapped, key).decryptor);
      padding = std::make_shared<FixedRandom>(f.at("random"));
    } else if (name == "record") {
      ASSERT_TRUE(ciphers);
      // The source is installed afresh for each record but keeps its position, so the second
      // record's padding starts where the first one's ended.
      WithRandom random(padding);
      auto sealed = ciphers->encryptor.seal(f.at("payload"));
      ASSERT_TRUE(sealed);
      // The sealed bytes sit in a buffer owned by the encryptor, and the returned count says how
      // much of it is this record.
      EXPECT_EQ(vec(ciphers->encryptor.output().first(*sealed)), f.at("record"));
      // The decryptor can open what its own encryptor sealed because both directions share one key
      // set here. The per-block reader then has to give the same payload from the same bytes.
      auto opened = ciphers->decryptor.open(f.at("record"));
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(vec(*opened), f.at("payload"));
      auto reference = per_block->open_per_block(f.at("record"));
      ASSERT_TRUE(reference);
      EXPECT_EQ(vec(*reference), f.at("payload"));
      ++records_checked;
    }
  }
  // Entries with an unknown name are passed over silently, so the count guards against a renamed
  // or lost record line. Adding records to the data file means raising it.
  EXPECT_EQ(records_checked, 4u);
}

// The detail is the part of the message after the common prefix.
struct DerCase {
  const char* name;
  Bytes der;
  std::string detail;
};

TEST(AppleSrpRsaKey, RefusesEveryMalformedKey) {
  // Uses the two-byte length form whatever the size. The parser takes it even for 127 bytes, where
  // one byte would do, and so that case gets as far as the size check.
  const auto integer = [](Bytes v) { return vnc_test::cat({{0x02, 0x82, static_cast<std::uint8_t>(v.size() >> 8), static_cast<std::uint8_t>(v.size())}, v}); };
  // Builds a whole public key around the modulus, with an exponent of 3. The prefix is the bit
  // string's count of unused bits: 0 is well formed, 1 means the key does not end on a byte
  // boundary.
  const auto key = [&](Bytes modulus, Bytes bits_prefix = {0}) {
    const Bytes rsa = vnc_test::cat({integer(modulus), {0x02, 0x01, 0x03}});
    const Bytes inner = vnc_test::cat({{0x30, 0x82, static_cast<std::uint8_t>(rsa.size() >> 8), static_cast<std::uint8_t>(rsa.size())}, rsa});
    const Bytes bits = vnc_test::cat({bits_prefix, inner});
    const Bytes body = vnc_test::cat({{0x30, 0x00, 0x03, 0x82, static_cast<std::uint8_t>(bits.size() >> 8), static_cast<std::uint8_t>(bits.size())}, bits});
    return vnc_test::cat({{0x30, 0x82, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())}, body});
  };
  // 0xC1 ends in a one bit, so the modulus is odd and the cases built on it fail for the reason
  // they name.
  Bytes odd(256, 0xC1);
  // The short cases break one DER rule each. The one with five length bytes encodes the value 1,
  // and one byte does follow, so it is refused for the form of its length alone. The one past the
  // end claims five bytes and has one. The later cases are sound DER and fail on the key inside.
  const std::vector<DerCase> cases = {
      {"nothing", {}, "truncated DER element"},
      {"wrong tag", {0x31, 0x00}, "unexpected DER tag"},
      {"one byte", {0x30}, "truncated DER length"},
      {"indefinite length", {0x30, 0x80}, "unsupported DER length"},
      {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1, 0}, "unsupported DER length"},
      {"past the end", {0x30, 0x05, 0x30}, "DER element runs past the end of its buffer"},
      {"trailing byte", vnc_test::cat({key(odd), {0}}), "trailing bytes after a DER element"},
      {"empty bit string", {0x30, 0x04, 0x30, 0x00, 0x03, 0x00}, "RSA public key bit string is empty"},
      {"unaligned bit string", key(odd, {1}), "RSA public key bit string is not byte aligned"},
      {"127-byte modulus", key(Bytes(127, 0xC1)), "RSA modulus size is outside the supported range"},
      {"513-byte modulus", key(Bytes(513, 0xC1)), "RSA modulus size is outside the supported range"},
      {"even modulus", key(vnc_test::cat({Bytes(255, 0xC1), {0xC0}})), "RSA modulus is even"},
  };
  for (const auto& c : cases) {
    auto parsed = apple_srp::RsaPublicKey::from_der(c.der);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message, "invalid Apple SRP exchange: " + c.detail) << c.name;
    EXPECT_EQ(parsed.error().kind, session_core::error::SessionErrorKind::Protocol) << c.name;
  }
  // Leading zero bytes of the INTEGER do not count towards its size.
  auto padded = apple_srp::RsaPublicKey::from_der(key(vnc_test::cat({{0, 0}, Bytes(128, 0xC1)})));
  // The element holds 130 bytes, two of them zero, and must count as 128, which also shows that a
  // modulus of 128 bytes is accepted.
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->modulus_length, 128u);
}

TEST(AppleSrpIdentity, FitsTheKeyUpToItsLimitAndCapsZeroRedraws) {
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer and leaves ownership with the caller, so
  // the bytes are copied out before it is freed.
  const int length = i2d_PUBKEY(vnc_test::srp_host_key(), &der);
  const Bytes spki(der, der + length);
  OPENSSL_free(der);
  auto key = apple_srp::RsaPublicKey::from_der(spki);
  ASSERT_TRUE(key);
  // 218 bytes is the longest account name this key can carry, and one more byte no longer fits.
  EXPECT_TRUE(apple_srp::encrypt_identity(*key, Bytes(218, 'a')));
  EXPECT_EQ(apple_srp::encrypt_identity(*key, Bytes(219, 'a')).error().message,
            "invalid Apple SRP exchange: identity does not fit the server's RSA key");
  {
    // Only the nonce is drawn before the name's length is refused.
    WithRandom random(std::make_shared<FixedRandom>(Bytes(16, 1)));
    // 65536 is one more than sixteen bits can count. The source holds just the 16 bytes of the
    // nonce, so an attempt to draw padding first would fail with a different message.
    EXPECT_EQ(apple_srp::encrypt_identity(*key, Bytes(65536, 'a')).error().message,
              "invalid Apple SRP exchange: account name is too long");
  }
  {
    // RSA encryption padding may not contain zero bytes, so zeros are drawn again. A source that
    // gives nothing else would keep that going for ever without a cap, and reaching the cap is
    // reported as a failed random source.
    WithRandom random(std::make_shared<FixedRandom>(Bytes{}, true));
    const auto stuck = apple_srp::encrypt_identity(*key, vnc_test::text("bob"));
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message, "OS random source failed while creating the RSA padding");
    EXPECT_EQ(stuck.error().kind, session_core::error::SessionErrorKind::AuthenticationRejected);
  }
}

TEST(AppleSrpPasswordSecret, SaltMattersAndTheStopFlagEndsALongDerivationWithinASlice) {
  apple_srp::WorkControl control;
  const Bytes password = vnc_test::text("pw");
  // The first two calls are identical and must agree; the third changes the salt alone and must
  // not.
  const auto a = apple_srp::derive_password_secret(password, Bytes(16, 1), 2, control);
  const auto b = apple_srp::derive_password_secret(password, Bytes(16, 1), 2, control);
  const auto c = apple_srp::derive_password_secret(password, Bytes(16, 2), 2, control);
  EXPECT_EQ(vec(a->span()), vec(b->span()));
  EXPECT_NE(vec(a->span()), vec(c->span()));
  // 2^32 would become zero if cut to 32 bits, so the count has to be refused at full width and
  // before any work is done.
  EXPECT_EQ(apple_srp::derive_password_secret(password, {}, 4'294'967'296, control).error().message,
            "invalid Apple SRP exchange: password derivation is too expensive");

  // A fresh control shared by both threads: the worker advances the slice count and this thread
  // sets the stop flag.
  apple_srp::WorkControl stopping;
  std::optional<apple_srp::Result<secure::SecretBytes>> result;
  // The worker captures locals by reference, so it has to be joined before they go out of scope.
  // The result is read only after the join and therefore needs no lock.
  std::thread worker([&] { result.emplace(apple_srp::derive_password_secret(password, Bytes(16, 1), 10'000'000, stopping)); });
  // Waiting for three slices makes sure the stop lands in a running derivation and not before it
  // starts. The deadline keeps a stuck worker from hanging the test here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (stopping.slices.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stopping.stop.store(true);
  worker.join();
  const auto at_stop = stopping.slices.load();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), session_core::error::SessionError::cancelled());
  // Two thousand slices for ten million iterations is 5000 each, so a count under 1000 means that
  // less than half the work was done.
  EXPECT_LT(at_stop, 1000u) << "ten million iterations are two thousand slices";
  EXPECT_EQ(stopping.slices.load(), at_stop);
}

// A record layer whose two directions share one key set, as after a rekey.
struct Pair {
  // The keys are built from constants, so every Pair starts with the same keys and the same
  // sequence. That lets one Pair open what another has sealed.
  apple_record::RecordCiphers ciphers = make();
  static apple_record::RecordCiphers make() {
    const apple_record::WrappingKey key(auth::aes128_cipher(std::array<std::uint8_t, 16>{9}));
    std::array<std::uint8_t, 32> wrapped{};
    // The largest value is 31 * 7 = 217, so none of them wraps in a byte.
    for (std::size_t i = 0; i < wrapped.size(); ++i) wrapped[i] = static_cast<std::uint8_t>(i * 7);
    return apple_record::record_ciphers_from_wrapped(wrapped, key);
  }
  Bytes seal(const Bytes& payload) {
    // The result is used unchecked, so callers must pass a payload that seal accepts. The bytes
    // are copied out because the next seal reuses the output buffer.
    const auto n = ciphers.encryptor.seal(payload);
    return vec(ciphers.encryptor.output().first(*n));
  }
};

TEST(AppleRecordDecryptor, OpensWholeRecordsOnlyWhenTheyFit) {
  Pair pair;
  // Large enough for either record alone but not for both: 34 + 66 = 100.
  session_core::buffer::FixedBuffer receive(70);
  auto& decryptor = pair.ciphers.decryptor;
  const Bytes first = pair.seal(vnc_test::text("0123456789"));  // 34 bytes on the wire
  const Bytes second = pair.seal(Bytes(40, 'x'));              // 66 bytes
  // The length prefix takes two bytes, so after one byte the decryptor cannot even tell how much
  // to wait for. That is no error, just nothing to do yet.
  decryptor.append(std::span(first).first(1));
  EXPECT_EQ(decryptor.decrypt_into(receive), 0u) << "one stray byte is not a record";
  decryptor.append(std::span(first).subspan(1));
  decryptor.append(second);
  // The first record fits; the second waits until the decoder has drained the buffer.
  EXPECT_EQ(decryptor.decrypt_into(receive), 34u);
  // The 34 returned above counts bytes taken from the wire, prefix included, while only the ten
  // payload bytes land in the buffer. That leaves 60 free, too few for the 66-byte record.
  EXPECT_EQ(vec(receive.readable()), vnc_test::text("0123456789"));
  EXPECT_EQ(decryptor.whole_record(), 66u);
  // Draining the buffer makes the room, and the waiting record is then opened without any further
  // input.
  ASSERT_TRUE(receive.consume(receive.readable_len()));
  EXPECT_EQ(decryptor.decrypt_into(receive), 66u);
  EXPECT_EQ(vec(receive.readable()), Bytes(40, 'x'));
  EXPECT_EQ(decryptor.buffered(), 0u);

  Pair other;
  // The receive buffer still holds 40 bytes here, but a length of 16 is refused outright and does
  // not wait for room.
  other.ciphers.decryptor.append(vnc_test::cat({vnc_test::u16(16), Bytes(16, 0)}));
  EXPECT_EQ(other.ciphers.decryptor.decrypt_into(receive).error().message, "encrypted record has an unusable length");
}

TEST(AppleRecordDecryptor, AnyFlippedBitFailsTheDigestAndKeepsTheSequence) {
  Pair sender;
  const Bytes record = sender.seal(vnc_test::text("hello"));
  // The record is 34 bytes, so the flips run from bit 16 to bit 250 of the 32 bytes after the
  // prefix. The step of 13 shares no factor with 8, so each bit position within a byte gets its
  // turn. The prefix stays intact, so framing is not what fails.
  for (std::size_t bit = 16; bit < (record.size() - 2) * 8; bit += 13) {
    // A new receiver for each flip starts at sequence 0, the number the sender used for this
    // record.
    Pair receiver;
    Bytes forged = record;
    forged[2 + bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    const auto opened = receiver.ciphers.decryptor.open(forged);
    ASSERT_FALSE(opened) << bit;
    EXPECT_EQ(opened.error().message, "encrypted record failed authentication, so the stream is corrupt or forged");
    // A refused record must not advance the sequence, which counts authentic records alone.
    EXPECT_EQ(receiver.ciphers.decryptor.sequence(), 0u);
  }
  Pair receiver;
  // 33 is one more than two blocks of 16. The next size, 32816, is exactly 2051 blocks, so there
  // the upper limit is the rule that refuses it.
  EXPECT_EQ(receiver.ciphers.decryptor.open(Bytes(2 + 33, 0)).error().message,
            "encrypted record is not a whole number of blocks");
  EXPECT_EQ(receiver.ciphers.decryptor.open(Bytes(2 + 32816, 0)).error().message,
            "encrypted record exceeds the maximum size");
}

}  // namespace apple_srp_test
