#include "apple_media/srtp.hpp"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <string>
#include <vector>

namespace srtp_test {

using Bytes = std::vector<std::uint8_t>;
using apple_media::srtp::SrtcpReceiver;
using apple_media::srtp::SrtcpSender;
using apple_media::srtp::SrtpReceiver;

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

template <class T>
std::string outcome(const apple_media::MediaResult<T>& result) {
  return result ? std::string("ok") : result.error().text();
}

// Unprotects a copy, as the receive buffer would hold it.
template <class Receiver>
std::string unprotect_copy(Receiver& receiver, Bytes packet) {
  return outcome(receiver.unprotect(packet));
}

Bytes blob(std::uint8_t seed) {
  Bytes out(apple_media::srtp::key_blob_size);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

TEST(SrtpKnownAnswers, KeyDerivationAndKeystreamOfAes256) {
  const Bytes master_key = hex("f0f04914b513f2763a1b1fa130f10e2998f6f6e43e4309d1e622a0e332b9f1b6");
  const Bytes master_salt = hex("3b04803de51ee7c96423ab5b78d2");
  const struct {
    std::uint8_t label;
    std::size_t length;
    const char* expected;
  } derived[] = {
      {0x00, 32, "5ba1064e30ec51613cad926c5a28ef731ec7fb397f70a960653caf06554cd8c4"},
      {0x01, 20, "fd9c32d39ed5fbb5a9dc96b30818454d1313dc05"},
      {0x02, 14, "fa31791685ca444a9e07c6c64e93"},
  };
  for (const auto& row : derived) {
    const auto key = apple_media::srtp::derive_session_key(master_key, master_salt, row.label, row.length);
    EXPECT_EQ(Bytes(key.span().begin(), key.span().end()), hex(row.expected)) << int(row.label);
  }

  // The keystream from the counter block f0f1..fcfd0000: salt f0..fd, SSRC and index 0.
  Bytes stream(48, 0);
  apple_media::srtp::apply_keystream(hex("57f82fe3613fd170a85ec93c40b1f0922ec4cb0dc025b58272147cc438944a98"),
                                     hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"), 0, 0, stream);
  EXPECT_EQ(stream, hex("92bdd28a93c3f52511c677d08b5515a49da71b2378a854f67050756ded165bac"
                        "63c4868b7096d88421b563b8c94c9a31"));
}

TEST(SrtpContexts, KeyBlobsMustBe46Bytes) {
  for (const std::size_t size : {45u, 47u, 0u}) {
    const Bytes wrong(size, 1);
    EXPECT_EQ(outcome(SrtpReceiver::from_key_blob(wrong)), "malformed srtp key blob");
    EXPECT_EQ(outcome(SrtcpReceiver::from_key_blob(wrong)), "malformed srtp key blob");
    EXPECT_EQ(outcome(SrtcpSender::from_key_blob(wrong, true)), "malformed srtp key blob");
  }
  EXPECT_TRUE(SrtpReceiver::from_key_blob(blob(1)));
}

// libsrtp2 protecting as the host would, and checking what we protect.
class Libsrtp {
 public:
  Libsrtp(const Bytes& key, srtp_ssrc_type_t type, std::uint32_t ssrc = 0) {
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = type;
    policy.ssrc.value = ssrc;
    policy.key = const_cast<unsigned char*>(key.data());
    policy.allow_repeat_tx = 1;
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
  }
  ~Libsrtp() { srtp_dealloc(session_); }

  void set_roc(std::uint32_t ssrc, std::uint32_t roc) { EXPECT_EQ(srtp_set_stream_roc(session_, ssrc, roc), srtp_err_status_ok); }

  Bytes protect_rtp(std::uint32_t ssrc, std::uint16_t sequence, std::size_t payload = 40) {
    Bytes packet{0x80, 100, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0x10, 0,
                 static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
                 static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
    for (std::size_t i = 0; i < payload; ++i) packet.push_back(static_cast<std::uint8_t>(sequence + i));
    return protect(packet, false);
  }

  Bytes protect(Bytes packet, bool rtcp) {
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    const auto status = rtcp ? srtp_protect_rtcp(session_, packet.data(), &length) : srtp_protect(session_, packet.data(), &length);
    EXPECT_EQ(status, srtp_err_status_ok);
    packet.resize(static_cast<std::size_t>(length));
    return packet;
  }

  bool unprotect_rtcp(Bytes packet) {
    int length = static_cast<int>(packet.size());
    return srtp_unprotect_rtcp(session_, packet.data(), &length) == srtp_err_status_ok;
  }

 private:
  srtp_t session_ = nullptr;
};

Bytes plain_payload(std::uint16_t sequence, std::size_t size = 40) {
  Bytes out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(sequence + i));
  return out;
}

std::string unprotect_and_check(SrtpReceiver& receiver, Bytes packet, std::uint16_t sequence) {
  const auto result = receiver.unprotect(packet);
  if (!result) return result.error().text();
  EXPECT_EQ(result->header.sequence, sequence);
  EXPECT_EQ(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(result->payload_start),
                  packet.begin() + static_cast<std::ptrdiff_t>(result->payload_end)),
            plain_payload(sequence));
  return "ok";
}

TEST(SrtpReceiver, TakesLibsrtpPacketsAcrossTheRollover) {
  const Bytes key = blob(3);
  Libsrtp host(key, ssrc_any_outbound);
  auto ours = *SrtpReceiver::from_key_blob(key);
  const std::uint32_t ssrc = 0x1234;

  // 65533 .. 65535, 0, 1: the wrap raises the rollover counter to 1.
  std::vector<std::pair<std::uint16_t, Bytes>> sent;
  for (std::uint32_t s = 65530; s < 65536 + 4; ++s) {
    const auto sequence = static_cast<std::uint16_t>(s);
    sent.emplace_back(sequence, host.protect_rtp(ssrc, sequence));
  }
  // 65533 is held back and arrives after the wrap.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].first == 65533) continue;
    EXPECT_EQ(unprotect_and_check(ours, sent[i].second, sent[i].first), "ok") << sent[i].first;
  }
  EXPECT_EQ(apple_media::srtp::find_stream(ours, ssrc), 65536u + 3);
  EXPECT_EQ(unprotect_and_check(ours, sent[3].second, 65533), "ok");
  EXPECT_EQ(apple_media::srtp::find_stream(ours, ssrc), 65536u + 3) << "a late packet does not lower the state";
  EXPECT_EQ(ours.streams().front().rollover_counter, 1u);
}

TEST(SrtpReceiver, TakesAStreamWhoseRolloverStartsAtOne) {
  const Bytes key = blob(5);
  const std::uint32_t ssrc = 0xCAFE;
  Libsrtp host(key, ssrc_specific, ssrc);
  host.set_roc(ssrc, 1);
  auto ours = *SrtpReceiver::from_key_blob(key);
  EXPECT_EQ(unprotect_and_check(ours, host.protect_rtp(ssrc, 5), 5), "ok");
  EXPECT_EQ(apple_media::srtp::find_stream(ours, ssrc), 65541u);
}

TEST(SrtpReceiver, RefusesReplaysAndWhatFailsToAuthenticate) {
  const Bytes key = blob(9);
  Libsrtp host(key, ssrc_any_outbound);
  auto ours = *SrtpReceiver::from_key_blob(key);
  const std::uint32_t ssrc = 77;
  const Bytes top = host.protect_rtp(ssrc, 200);
  const Bytes behind_64 = host.protect_rtp(ssrc, 136);
  const Bytes behind_63 = host.protect_rtp(ssrc, 137);
  EXPECT_EQ(unprotect_and_check(ours, top, 200), "ok");
  EXPECT_EQ(unprotect_and_check(ours, top, 200), "srtp replay");
  EXPECT_EQ(unprotect_and_check(ours, behind_64, 136), "srtp replay");
  EXPECT_EQ(unprotect_and_check(ours, behind_63, 137), "ok");

  Bytes forged = host.protect_rtp(ssrc, 201);
  forged[20] ^= 1;
  EXPECT_EQ(unprotect_and_check(ours, forged, 201), "srtp authentication failed");
  EXPECT_EQ(ours.streams().size(), 1u);

  EXPECT_EQ(unprotect_copy(ours, Bytes(9, 0x80)), "truncated rtp header");
  Bytes header_and_nine(21, 0);
  header_and_nine[0] = 0x80;
  EXPECT_EQ(unprotect_copy(ours, header_and_nine), "truncated srtp packet");
  Bytes csrc_heavy(12 + 8 + 9, 0);
  csrc_heavy[0] = 0x82;
  EXPECT_EQ(unprotect_copy(ours, csrc_heavy), "truncated srtp packet");
}

TEST(SrtpReceiver, The65thSsrcEvictsTheLeastRecentlyUsed) {
  const Bytes key = blob(11);
  Libsrtp host(key, ssrc_any_outbound);
  auto ours = *SrtpReceiver::from_key_blob(key);
  for (std::uint32_t ssrc = 1; ssrc <= 64; ++ssrc) ASSERT_EQ(unprotect_and_check(ours, host.protect_rtp(ssrc, 1), 1), "ok");
  ASSERT_EQ(unprotect_and_check(ours, host.protect_rtp(1, 2), 2), "ok");  // 2 is now the oldest
  ASSERT_EQ(unprotect_and_check(ours, host.protect_rtp(65, 1), 1), "ok");
  EXPECT_EQ(ours.streams().size(), 64u);
  EXPECT_FALSE(apple_media::srtp::find_stream(ours, 2));
  EXPECT_EQ(apple_media::srtp::find_stream(ours, 1), 2u);
}

Bytes receiver_report(std::uint32_t ssrc) {
  return {0x80, 201, 0, 1, static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
          static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
}

TEST(Srtcp, OursAndLibsrtpReadEachOther) {
  const Bytes key = blob(13);
  auto sender = *SrtcpSender::from_key_blob(key, true);
  Libsrtp peer(key, ssrc_any_inbound);
  Bytes out;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sender.protect(receiver_report(0x99), out));
    ASSERT_EQ(out.size(), 22u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), receiver_report(0x99));
    EXPECT_TRUE(peer.unprotect_rtcp(out)) << i;
  }

  Libsrtp host(key, ssrc_any_outbound);
  auto ours = *SrtcpReceiver::from_key_blob(key);
  Bytes compound = receiver_report(0x55);
  compound.insert(compound.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  compound[3] = 3;
  Bytes packet = host.protect(compound, true);
  const auto length = ours.unprotect(packet);
  ASSERT_TRUE(length) << length.error().text();
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*length)), compound);
}

TEST(Srtcp, ReplaysOfOneSenderAreRefusedInA64IndexWindow) {
  const Bytes key = blob(17);
  auto sender = *SrtcpSender::from_key_blob(key, true);
  auto ours = *SrtcpReceiver::from_key_blob(key);
  auto packet_at = [&](std::uint32_t ssrc, std::uint32_t index) {
    Bytes out;
    EXPECT_TRUE(sender.protect_with_index(receiver_report(ssrc), index, true, out));
    return out;
  };
  const Bytes top = packet_at(1, 200);
  EXPECT_EQ(unprotect_copy(ours, Bytes(top)), "ok");
  EXPECT_EQ(unprotect_copy(ours, Bytes(top)), "srtp replay");
  EXPECT_EQ(unprotect_copy(ours, packet_at(1, 136)), "srtp replay");
  EXPECT_EQ(unprotect_copy(ours, packet_at(1, 137)), "ok");
  EXPECT_EQ(unprotect_copy(ours, packet_at(2, 5)), "ok") << "another sender has its own window";
  ours.clear_replay();
  EXPECT_EQ(unprotect_copy(ours, Bytes(top)), "ok") << "a new group starts afresh";
}

TEST(Srtcp, SizesIndexesAndTags) {
  const Bytes key = blob(19);
  auto sender = *SrtcpSender::from_key_blob(key, false);
  auto ours = *SrtcpReceiver::from_key_blob(key);
  Bytes out;
  EXPECT_EQ(outcome(sender.protect(Bytes(7, 0x80), out)), "malformed rtcp compound");
  ASSERT_TRUE(sender.protect(receiver_report(4), out));
  EXPECT_EQ(out.size(), 22u);
  EXPECT_EQ(unprotect_copy(ours, Bytes(out)), "ok");
  EXPECT_EQ(unprotect_copy(ours, Bytes(out.begin(), out.end() - 1)), "truncated srtcp packet");
  Bytes forged = out;
  forged[9] ^= 1;
  EXPECT_EQ(unprotect_copy(ours, forged), "srtp authentication failed");

  sender.set_index(0x7FFFFFFF);
  EXPECT_TRUE(sender.protect(receiver_report(4), out));
  EXPECT_EQ(outcome(sender.protect(receiver_report(4), out)), "arithmetic overflow in srtcp index");
  EXPECT_EQ(outcome(sender.protect_with_index(receiver_report(4), 0x80000000u, true, out)), "arithmetic overflow in srtcp index");
}

}  // namespace srtp_test
