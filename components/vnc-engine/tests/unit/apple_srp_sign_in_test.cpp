// Sessions against a scripted Apple SRP host over loopback: sign-in on each version, through a
// prompt, refusals in each form, and hostile hosts whose values must end the handshake.
#include "apple_host_steps.hpp"
#include "logging/log.hpp"
#include "session_harness.hpp"
#include "vnc_engine/session/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace apple_srp_sign_in_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::session::SessionConfig;
using vnc_engine::session::SignInAnswer;

// The scripted DH host is given this same account and password, and the log check at the end
// searches for this password, so changing either value here means changing it there too.
SessionConfig srp_config(const std::string& endpoint) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  return config;
}

// Banner, the offer [2, 30, 33], the SRP exchange and a passed security result.
std::vector<Step> srp_opening(std::uint16_t minor, SrpPlay play) {
  // The first 3 counts the offered types that follow it. The script stops after the exchange, so a
  // caller that wants to reach ServerInit appends the security result itself, u32(0) for a pass.
  return {send(banner(3, minor)), expect(banner(3, minor)), send({3, 2, 30, 33}), srp_exchange(std::move(play))};
}

// Takes the opening by value and appends copies, because the elements of an initializer list are
// const and cannot be moved out. The steps keep their order, which is the order the host plays
// them in.
std::vector<Step> then(std::vector<Step> a, std::initializer_list<Step> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A session signed in the Apple way reads Apple's ServerInit whatever the version.
Bytes apple_init() { return server_init(800, 600, cat({apple_prefix(3, {10, 21}), text("Mac")})); }

// The parameter is the minor protocol version, which the host both sends in its banner and expects
// back.
class SrpVersions : public testing::TestWithParam<std::uint16_t> {};

TEST_P(SrpVersions, SignsInByDefaultWhenBothAppleTypesAreOffered) {
  const std::uint16_t minor = GetParam();
  // After the exchange the order is fixed by the protocol: a zero security result, then the
  // client's one-byte ClientInit, which is skipped, then ServerInit. The client reaches Connected
  // only after it has read the last of these.
  ScriptedServer server(then(srp_opening(minor, {}), {send(u32(0)), skip(1), send(apple_init()), stall()}));
  SessionHarness harness;
  harness.start(srp_config(server.endpoint()));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 20s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(connected->security, SecurityKind::AppleSrp);
  EXPECT_FALSE(connected->encrypted_input);  // the SRP key never doubles as the input key
}

// RFB lets the client choose from a list of security types from 3.7 on, so 7 is the lowest minor
// version for which this offer makes sense.
INSTANTIATE_TEST_SUITE_P(Versions, SrpVersions, testing::Values(7, 8, 889));

TEST(AppleSrpSignIn, PreferringDiffieHellmanWritesTypeThirty) {
  // The offer is the same as in the default sign-in, so only the preference set below can turn the
  // choice from 33 to 30. The type byte is expected before the Diffie-Hellman messages, and a
  // client that chose 33 would fail the script there.
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({3, 2, 30, 33}), expect({30}),
                         dh_exchange("bob", "hunter2"), send(u32(0)), skip(1), send(apple_init()), stall()});
  SessionHarness harness;
  auto config = srp_config(server.endpoint());
  config.prefer_apple_dh = true;
  harness.start(std::move(config));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 20s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(connected->security, SecurityKind::AppleDiffieHellman);
}

TEST(AppleSrpSignIn, APromptedAccountSignsInAndIsKeptForTheNextAttempt) {
  // The host offers type 33 alone and the configuration carries no account, so the session cannot
  // go on until the prompt is answered.
  ScriptedServer server(then({send(banner(3, 8)), expect(banner(3, 8)), send({1, 33}), srp_exchange({})},
                             {send(u32(0)), skip(1), send(apple_init()), stall()}));
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_sign_in_prompt = true;
  harness.start(std::move(config));
  const auto asked = harness.wait_until([](const Snapshot& s) { return s.sign_in_prompt.has_value(); }, 20s);
  ASSERT_TRUE(asked) << server.failure();
  // The whole list is compared: with 33 as the sole offer, a prompt that also proposed another
  // kind of credential would fail here.
  EXPECT_EQ(asked->sign_in_prompt->offered, std::vector<session_core::CredentialKind>{session_core::CredentialKind::AppleAccount});
  harness.send(SignInAnswer::apple_account("bob", "hunter2"));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 20s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(connected->security, SecurityKind::AppleSrp);
}

// A script here leaves out the final stall, which the test adds. An empty reason is an expectation
// too: the error must then carry no reason at all.
struct EndCase {
  const char* name;
  std::vector<Step> script;
  SessionErrorKind kind;
  std::string message;
  std::optional<FailureReason> reason;
};

// GoogleTest finds this overload by argument lookup and prints the case's name, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SrpEnd : public testing::TestWithParam<EndCase> {};

TEST_P(SrpEnd, EndsWithItsErrorAndNeverHangs) {
  const auto& c = GetParam();
  // The parameter is const and shared, so the script is copied before it is extended. Ending in a
  // stall means the client has to end the session on its own judgement and not because the host
  // hung up.
  auto script = c.script;
  script.push_back(stall());
  ScriptedServer server(script);
  SessionHarness harness;
  auto config = srp_config(server.endpoint());
  // With reconnecting off, the first failure is the last one, so the error read below belongs to
  // this script and not to a later attempt.
  config.reconnect = false;
  harness.start(std::move(config));
  const auto end = harness.wait_end(60s);
  ASSERT_TRUE(end) << server.failure();
  // An empty failure shows that the host met no mismatch of its own, so the error below stems from
  // the value under test.
  EXPECT_EQ(server.failure(), "");
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->message, c.message);
  EXPECT_EQ(end->last_error->kind, c.kind);
  EXPECT_EQ(end->last_error->reason, c.reason);
}

// The hook changes the host's challenge just before the client sees it. Everything else in the
// play keeps its default, so a case differs from a good sign-in only in the fields it edits.
SrpPlay challenge_edit(std::function<void(SrpHost::Challenge&)> edit) {
  SrpPlay play;
  play.edit_challenge = std::move(edit);
  return play;
}
// The index counts the host's replies within the exchange: 0 answers the hello, 1 the identity and
// 2 the evidence.
SrpPlay replacing(std::size_t at, Bytes message) {
  SrpPlay play;
  play.replace[at] = std::move(message);
  return play;
}
// Adds a small signed number to a big-endian integer of any length, carrying across bytes.
// OpenSSL's word functions take an unsigned amount, so a negative delta is negated and subtracted:
// -1 on the modulus gives N-1.
Bytes plus(const Bytes& value, int delta) {
  Bn v(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
  if (delta >= 0) BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
  else BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
  return bn_bytes(v.get());
}
// A key whose modulus is 512 bytes: the ciphertext cannot fill the 256-byte identity.
Bytes wide_key_message() {
  // A DER INTEGER is signed, and 0xC7 has its top bit set, so the leading zero keeps the number
  // positive. That leaves 512 significant bytes, or 4096 bits, and the value is odd.
  Bytes modulus(513, 0xC7);
  modulus[0] = 0;
  // Writes one DER element. Contents below 128 bytes take a single length byte; longer ones take
  // 0x82 and two bytes, so 522 becomes 82 02 0A. Contents above 65535 bytes would not fit this
  // form.
  const auto der = [](std::uint8_t tag, const Bytes& content) {
    Bytes head{tag};
    if (content.size() < 128) {
      head.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
      head.push_back(0x82);
      head.push_back(static_cast<std::uint8_t>(content.size() >> 8));
      head.push_back(static_cast<std::uint8_t>(content.size()));
    }
    return cat({head, content});
  };
  // The modulus element is 4 + 513 = 517 bytes and the exponent 65537 takes 5, so the sequence
  // holds 522 bytes and is 526 long with its header.
  const Bytes key = der(0x30, cat({der(0x02, modulus), der(0x02, {1, 0, 1})}));
  // The zero in front of the key is the bit string's count of unused bits. With it the bit string
  // element is 4 + 527 = 531 bytes, and the whole structure is 4 + 4 + 531 = 539.
  const Bytes spki = der(0x30, cat({der(0x30, {0x06, 0x00}), der(0x03, cat({{0}, key}))}));
  // The outer length covers the two-byte number, the four-byte key length and the key: 6 + 539 =
  // 545.
  return cat({u32(static_cast<std::uint32_t>(6 + spki.size())), u16(1), u32(static_cast<std::uint32_t>(spki.size())), spki});
}

const std::string kInvalid = "invalid Apple SRP exchange: ";

std::vector<EndCase> end_cases() {
  // Minor version 8 matters for the refusals below, since RFB 3.8 follows a failed security result
  // with a reason text.
  const auto opening = [](SrpPlay play) { return srp_opening(8, std::move(play)); };
  const auto protocol = SessionErrorKind::Protocol;
  // Each of these scripts spoils the challenge. A server value of 0 or N is zero modulo N, which
  // would make the shared secret predictable, and a generator of 1 or N-1 yields at most two
  // different powers. The iteration counts straddle the usable range: 2^32 would shrink to zero if
  // it were cut to 32 bits, while exactly ten million is accepted, as the cancellation test below
  // relies on.
  std::vector<EndCase> cases = {
      {"Bzero", opening(challenge_edit([](auto& c) { c.server_public = {0}; })), protocol,
       kInvalid + "server public value is outside the group", {}},
      {"BequalsN", opening(challenge_edit([](auto& c) { c.server_public = c.modulus; })), protocol,
       kInvalid + "server public value is outside the group", {}},
      {"Gzero", opening(challenge_edit([](auto& c) { c.generator = {0}; })), protocol,
       kInvalid + "group generator is outside the group", {}},
      {"Gone", opening(challenge_edit([](auto& c) { c.generator = {1}; })), protocol,
       kInvalid + "group generator is outside the group", {}},
      {"GNminus1", opening(challenge_edit([](auto& c) { c.generator = plus(c.modulus, -1); })), protocol,
       kInvalid + "group generator is outside the group", {}},
      {"Neven", opening(challenge_edit([](auto& c) { c.modulus.back() ^= 1; })), protocol,
       kInvalid + "modulus must be a minimally encoded odd integer", {}},
      {"NleadingZero", opening(challenge_edit([](auto& c) { c.modulus.insert(c.modulus.begin(), 0); })), protocol,
       kInvalid + "modulus must be a minimally encoded odd integer", {}},
      {"N127bytes", opening(challenge_edit([](auto& c) { c.modulus = Bytes(127, 0xFF); })), protocol,
       kInvalid + "group size is outside the supported range", {}},
      {"N513bytes", opening(challenge_edit([](auto& c) { c.modulus = Bytes(513, 0xFF); })), protocol,
       kInvalid + "group size is outside the supported range", {}},
      // An odd composite of 256 bytes: the next odd number after the group's prime.
      {"Ncomposite", opening(challenge_edit([](auto& c) { c.modulus = plus(c.modulus, 2); c.generator = {5}; })), protocol,
       kInvalid + "group is not a safe prime", {}},
      {"ZeroIterations", opening(challenge_edit([](auto& c) { c.iterations = 0; })), protocol,
       kInvalid + "password derivation iteration count is unusable", {}},
      {"TenMillionAndOne", opening(challenge_edit([](auto& c) { c.iterations = 10'000'001; })), protocol,
       kInvalid + "password derivation iteration count is unusable", {}},
      {"TwoToThe32", opening(challenge_edit([](auto& c) { c.iterations = 1ull << 32; })), protocol,
       kInvalid + "password derivation iteration count is unusable", {}},
  };
  // One proof has the wrong length and the other differs in its last bit alone, so a comparison
  // that looks at only a prefix would let one of them through. The account was accepted by then,
  // which is why the reason blames the server's proof and not the credentials.
  SrpPlay short_proof;
  short_proof.edit_proof = [](Bytes& p) { p.pop_back(); };
  SrpPlay flipped_proof;
  flipped_proof.edit_proof = [](Bytes& p) { p.back() ^= 1; };
  // Both pairs deduce to the same type because the names decay to pointers, which the braced list
  // needs. Its elements are const, so the play is copied into the script.
  for (auto& [name, play] : {std::pair{"Proof63", short_proof}, std::pair{"ProofLastByteFlipped", flipped_proof}}) {
    cases.push_back({name, opening(play), SessionErrorKind::AuthenticationRejected,
                     "the server's SRP proof does not match the negotiated session key", FailureReason::ServerProofFailed});
  }
  // The same refusal message stands in for each of the host's three replies in turn, and the user
  // must be told the same thing whichever step it arrives at.
  for (std::size_t at = 0; at < 3; ++at) {
    cases.push_back({at == 0 ? "RefusedAtHello" : at == 1 ? "RefusedAtIdentity" : "RefusedAtEvidence",
                     opening(replacing(at, kSrpRejected)), SessionErrorKind::AuthenticationRejected,
                     "the server rejected the account or password", FailureReason::WrongCredentials});
  }
  // Here the host really computes with another password, so the client's evidence cannot match. It
  // must end like the canned refusals above.
  SrpPlay wrong_password;
  wrong_password.password = "not the password";
  cases.push_back({"WrongPassword", opening(wrong_password), SessionErrorKind::AuthenticationRejected,
                   "the server rejected the account or password", FailureReason::WrongCredentials});
  // The exchange itself succeeds and the refusal comes in the security result, where the host's
  // own words become the error message.
  cases.push_back({"ResultWithReason", then(opening({}), {send(u32(1)), send(reason("account locked"))}),
                   SessionErrorKind::AuthenticationRejected, "account locked", FailureReason::ServerGaveReason});
  // Nothing follows the failed result on version 889, so a client that waited for a reason text
  // would hang. It has to fall back to the general message and leave the reason empty.
  cases.push_back({"ResultWithoutReason",
                   {send(banner(3, 889)), expect(banner(3, 889)), send({2, 30, 33}), srp_exchange({}), send(u32(1))},
                   SessionErrorKind::AuthenticationRejected, "authentication rejected", {}});
  // The framing is right, 2 + 4 + 4 = 10 bytes, so the message reaches the key parser, which then
  // meets tag 0x31 where a SEQUENCE, 0x30, belongs.
  cases.push_back({"BadDer", opening(replacing(0, cat({u32(10), u16(1), u32(4), {0x31, 2, 0, 0}}))), protocol,
                   kInvalid + "unexpected DER tag", {}});
  // This key parses and encrypts, so the failure comes a stage later, when the identity message is
  // written, and has the kind Decode.
  cases.push_back({"Rsa4096", opening(replacing(0, wide_key_message())), SessionErrorKind::Decode,
                   "malformed Apple SRP identity ciphertext encoding", {}});
  // Only 16 of the declared bytes are sent, so the refusal has to come from the length alone,
  // before the client waits for a body.
  cases.push_back({"Length8189", opening(replacing(0, cat({u32(8189), Bytes(16, 0)}))), protocol,
                   "Apple SRP message exceeds the configured protocol limit", {}});
  // A well-formed message of another kind: the client must check what it was sent and not try to
  // read a key from it.
  cases.push_back({"ChallengeInsteadOfKey", opening(replacing(0, SrpHost::proof_message({9}))), protocol,
                   "server answered the Apple SRP hello with something other than its public key", {}});
  return cases;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// a new case must follow suit.
INSTANTIATE_TEST_SUITE_P(Hosts, SrpEnd, testing::ValuesIn(end_cases()),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Every record of the log at any level, message and fields as one line.
struct LineSink : logging::Sink {
  // Log calls can come from the session's threads while the test reads, so the finished line is
  // added under the lock. Fields are appended as " name=value", the form the search for the slow
  // derivation relies on.
  void write(const logging::Record& record) override {
    std::string line(record.message);
    for (const auto& field : *record.fields) line += " " + std::string(field.name) + "=" + field.value;
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy, so callers can walk the lines without holding the lock while logging goes on.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(AppleSrpSignIn, ClosingTheSessionMidDerivationEndsItClosedWithoutError) {
  // Ten million iterations take well over ten seconds of one core; only the slice check ends the
  // derivation within the wait below.
  ScriptedServer server(then(srp_opening(8, challenge_edit([](auto& c) { c.iterations = 10'000'000; })), {stall()}));
  auto sink = std::make_shared<LineSink>();
  logging::add_sink(sink);
  const auto previous = logging::current_filter();
  // Debug level lets the password check at the end see more than the usual output. The filter is
  // global, hence the saved value that is put back afterwards.
  logging::set_filter(logging::Filter::parse("debug"));
  {
    // The harness lives in its own block so that it is gone before the sink is removed, and lines
    // logged during its shutdown are checked as well.
    SessionHarness harness;
    auto& handle = harness.start(srp_config(server.endpoint()));
    ASSERT_TRUE(server.wait_stalled(20s)) << server.failure();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Looks for one exact line, whose appearance shows that the client has read the edited
    // iteration count.
    const auto slow = [&sink] {
      const auto lines = sink->taken();
      return std::find(lines.begin(), lines.end(),
                       "the host asks for a slow password derivation iterations=10000000") != lines.end();
    };
    while (!slow() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(slow());
    handle.cancel.cancel();
    const auto end = harness.wait_end(10s);
    ASSERT_TRUE(end);
    // A cancelled session counts as closed and not as failed, so it leaves no error behind.
    EXPECT_EQ(end->phase, SessionPhase::Closed);
    EXPECT_FALSE(end->last_error);
  }
  logging::remove_sink(sink);
  logging::set_filter(previous);
  // The test's own reference keeps the sink alive after its removal. No captured line may contain
  // the password, neither in the message nor in a field.
  for (const auto& line : sink->taken()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

}  // namespace apple_srp_sign_in_test
