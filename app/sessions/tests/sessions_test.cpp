// Connecting, the session tabs, the watcher's decisions and the texts the session panels show.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "connect.hpp"
#include "log_capture.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "session_errors.hpp"
#include "sessions/panel_texts.hpp"
#include "session_handlers.hpp"
#include "session_refresh.hpp"
#include "sessions/session_tabs.hpp"
#include "vnc_engine/session/negotiate.hpp"
#include "sessions/sessions.hpp"
#include "state/runtime_host.hpp"
#include "tab_session.hpp"

namespace {

using namespace velmarquin::app;
using session_core::SessionPhase;
using session_core::error::FailureReason;
using session_core::error::HostEndCause;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

// ---- error codes ----

struct ErrorCase {
  // The two inputs of map_session_state; expected is the view it must give for them.
  SessionError error;
  // Decides the title code of a connect failure: the same refused connection maps to title 2
  // before the session was ever connected and to title 3 afterwards.
  bool was_connected;
  // In order: the argument put into the detail text, the message shown as it came, the title code
  // and the detail code.
  SessionErrorView expected;
};

TEST(EncodingLabels, NamedEncodingsAndNumbers) {
  // An encoding without a name is shown as its decimal number. 6 and 1002 lie next to named ones,
  // so a lookup that matched ranges instead of exact values would fail here.
  const std::pair<std::int32_t, const char*> cases[] = {{0, "Raw"},   {1, "CopyRect"},        {5, "Hextile"},
                                                        {7, "Tight"}, {16, "ZRLE"},           {1011, "MultiVariant"},
                                                        {6, "6"},     {1002, "1002"}};
  for (const auto& [encoding, label] : cases) EXPECT_EQ(encoding_label(encoding), label) << encoding;
}

// The figures take two steps, media_figures from the engine's counters and the last second's
// rates, then media_statistics into the panel's 32-bit fields. The rates are video bytes, audio
// bytes and decoded units, in that order.
TEST(MediaStatisticsRows, TheSessionsMediaFiguresFeedKindOne) {
  vnc_engine::media::MediaStats stats;
  stats.codec = media_native::VideoCodec::H264;
  stats.tile_count = 4;
  stats.backing_width = 3024;
  stats.backing_height = 1964;
  // The counter is 64 bits wide and the panel's field is 32, so 2^40 must arrive as 2147483647; a
  // plain narrowing would show 0.
  stats.keyframe_requests = std::uint64_t{1} << 40;  // clamped
  stats.incomplete_access_units = 3;
  stats.audio_packets = 1;
  const auto s = media_statistics(media_figures(stats, std::array<std::uint64_t, 3>{2'500'000, 16'000, 238}));
  EXPECT_EQ(s.kind, SessionStatistics::Kind::HighPerformance);
  EXPECT_EQ(s.tiles, 4);
  EXPECT_EQ(s.frame_rate, 60);  // 238 units over 4 tiles, rounded to nearest
  // Bytes per second become kilobits: 2,500,000 × 8 / 1000 is 20,000, and in the same way 16,000
  // bytes of sound are 128.
  EXPECT_EQ(s.video_kbps, 20'000);
  EXPECT_EQ(s.audio_kbps, 128);
  EXPECT_EQ(s.keyframe_requests, 2147483647);
  EXPECT_EQ(s.incomplete_units, 3);
  EXPECT_TRUE(s.h264);
  EXPECT_TRUE(s.has_audio);
  EXPECT_EQ(s.width, 3024);
  EXPECT_EQ(s.height, 1964);

  // Before the first second's rates, and without sound.
  const auto quiet = media_statistics(media_figures(vnc_engine::media::MediaStats{}, std::nullopt));
  // Without rates the figures read as zero rather than as absent, so the panel has a number to
  // show from the start.
  EXPECT_EQ(quiet.frame_rate, 0);
  EXPECT_EQ(quiet.video_kbps, 0);
  EXPECT_FALSE(quiet.h264);
  EXPECT_FALSE(quiet.has_audio);
}

TEST(SessionErrorCodes, MapKindsAndCausesToTheUiCodes) {
  // Codes are written in hexadecimal, padded by kind: a refused sign-in has eight digits (42 gives
  // 0x0000002a), a host's end code at least four (7 gives 0x0007, while 0x123456 keeps its six).
  // Shutting down and restarting drop the code they were given. The message reaches the view when
  // the error's last argument is true or the session was cancelled; the rows with "x" show it left
  // out otherwise.
  const std::vector<ErrorCase> cases = {
      {SessionError(SessionErrorKind::Cancelled, "session cancelled"), false, {"", "session cancelled", 0, 0}},
      {SessionError(SessionErrorKind::Connect, "refused", FailureReason::ConnectionRefused), true, {"", "", 3, 4}},
      {SessionError(SessionErrorKind::Connect, "refused", FailureReason::ConnectionRefused), false, {"", "", 2, 4}},
      {SessionError(SessionErrorKind::AuthenticationRejected, "Authentication failure", FailureReason::WrongPassword,
                    true),
       false,
       {"", "Authentication failure", 6, 11}},
      {SessionError(SessionErrorKind::AuthenticationRejected, "x", FailureReason::SignInRefused(42)), false,
       {"0x0000002a", "", 6, 17}},
      {SessionError(SessionErrorKind::Media, "x", FailureReason::MediaNotRecovered(3)), true, {"3", "", 8, 41}},
      {SessionError(SessionErrorKind::Protocol, "x", FailureReason::HostAddressUnknown), false, {"", "", 4, 47}},
      {SessionError(SessionErrorKind::EndedByHost, "x", FailureReason::HostEnded(HostEndCause::HostEndedOther, 0x10c9)),
       true,
       {"0x10c9", "", 11, 62}},
      {SessionError(SessionErrorKind::EndedByHost, "x",
                    FailureReason::HostEnded(HostEndCause::HostEndedOther, 0x123456)),
       true,
       {"0x123456", "", 11, 62}},
      {SessionError(SessionErrorKind::EndedByHost, "x", FailureReason::HostEnded(HostEndCause::ComponentFailed, 7)),
       true,
       {"0x0007", "", 11, 59}},
      {SessionError(SessionErrorKind::EndedByHost, "x", FailureReason::HostEnded(HostEndCause::HostShuttingDown, 7)),
       true,
       {"", "", 11, 57}},
      {SessionError(SessionErrorKind::EndedByHost, "x", FailureReason::HostEnded(HostEndCause::HostRestarting, 7)),
       true,
       {"", "", 11, 58}},
      {SessionError(SessionErrorKind::EndedByHost, "x", FailureReason::HostEnded(HostEndCause::AdminDisconnected, 0)),
       true,
       {"", "", 11, 48}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_session_state(&c.error, c.was_connected), c.expected) << to_string(c.error);
  }
  // No error gives the empty view even for a session that was connected, so callers can pass a
  // null pointer without testing it first.
  EXPECT_EQ(map_session_state(nullptr, true), SessionErrorView{});
}

// ---- panel texts ----

// A server's reason is unbounded; the overlay's record holds its first 2,000 code points.
TEST(SessionErrorCodes, TheRecordCutsALongServerReason) {
  session_core::SessionSnapshot snapshot;
  snapshot.phase = SessionPhase::Failed;
  // A mebibyte of one-byte letters, far over the limit. Each letter is one code point, so the
  // expected text is 2,000 bytes of them followed by the ellipsis that marks the cut.
  const std::string reason(1 << 20, 'r');
  snapshot.last_error = SessionError(SessionErrorKind::Protocol, reason, FailureReason::ServerGaveReason, true);
  SessionTab tab;
  // The record is built from the tab's snapshot, so the tab needs no running session here. The VNC
  // snapshot is wrapped first because a tab holds the snapshots of both engines as one type.
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(snapshot));
  const SessionViewFields row = session_view_record(tab, SessionArea{}).row;
  // The prompt number picks the card over the picture: 0 is none, 1 sign-in, 2 the session choice,
  // 3 the failure and 4 the certificate question.
  EXPECT_EQ(row.prompt, 3);
  EXPECT_EQ(row.error_detail, std::string(2000, 'r') + "\u2026");
}

// The prompts' texts from the host are cut the same way: its message and refusal on the
// sign-in card, the console user on the join card.
TEST(SessionErrorCodes, ThePromptRecordsCutLongHostTexts) {
  const std::string long_text(1 << 20, 'h');
  const std::string cut = std::string(2000, 'h') + "\u2026";
  session_core::SessionSnapshot snapshot;
  snapshot.phase = SessionPhase::AwaitingCredentials;
  // The second field is the host's message and the third its refusal of the last try; they become
  // sign_in_detail and sign_in_error and are cut separately.
  snapshot.sign_in_prompt = session_core::SignInPrompt{{session_core::CredentialKind::VncPassword}, long_text, long_text,
                                                       session_core::CredentialKind::VncPassword};
  SessionTab tab;
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(snapshot));
  SessionViewFields row = session_view_record(tab, SessionArea{}).row;
  EXPECT_EQ(row.prompt, 1);
  EXPECT_EQ(row.sign_in_detail, cut);
  EXPECT_EQ(row.sign_in_error, cut);

  // The sign-in prompt is removed before the other is set, so the next record is about the session
  // choice alone.
  snapshot.sign_in_prompt.reset();
  snapshot.session_choice_prompt = session_core::SessionChoicePrompt{long_text, {}, false};
  // The tab holds its own wrapped copy, so a change to the local snapshot reaches the record
  // through a new wrap.
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(snapshot));
  // This flag belongs to the tab and not to the snapshot. In a running session apply_snapshot sets
  // it from its last argument, the watcher's decision; here the test sets it by hand.
  tab.show_session_choice = true;
  row = session_view_record(tab, SessionArea{}).row;
  EXPECT_EQ(row.prompt, 2);
  EXPECT_EQ(row.console_user, cut);
}

TEST(TransferRows, StatusTextsSizesAndLimits) {
  using Entry = vnc_engine::transfer::TransferEntry;
  // One entry is changed step by step through its states, so each row also depends on the fields
  // set before it.
  Entry entry;
  entry.name = "a.txt";
  entry.direction = vnc_engine::transfer::TransferDirection::FromServer;
  entry.state = Entry::State::Queued;
  // A queued transfer already counts as active and reads by its direction alone, without sizes.
  EXPECT_EQ(transfer_row(entry), (TransferRow{"a.txt", "Receiving\u2026", 0, 0.0F, true}));
  entry.state = Entry::State::Running;
  entry.direction = vnc_engine::transfer::TransferDirection::ToServer;
  entry.done_bytes = 999;
  entry.total_bytes = 1'500'000;
  // The entry's id is unsigned and the row's is a signed 32-bit number. The largest id must stop
  // at 2147483647; a cast would turn it into -1.
  entry.id = 0xFFFFFFFF;
  const auto running = transfer_row(entry);
  EXPECT_EQ(running.status, "Sending 999 B of 1.5 MB");
  EXPECT_EQ(running.id, 2147483647);
  EXPECT_TRUE(running.active);
  entry.state = Entry::State::Done;
  EXPECT_EQ(transfer_row(entry).status, "Done");
  // The meaning of message depends on the state: for a finished transfer it is the name the file
  // was saved under, for a failed one the reason.
  entry.message = "a (2).txt";
  EXPECT_EQ(transfer_row(entry).status, "Done, as a (2).txt");
  EXPECT_FALSE(transfer_row(entry).active);
  entry.state = Entry::State::Failed;
  entry.message = "disk full";
  EXPECT_EQ(transfer_row(entry).status, "Failed (disk full)");

  EXPECT_EQ(format_size(1000), "1.0 KB");
  // The unit is chosen before the number is rounded: 999,999 is below a million and stays in KB,
  // and 999.999 then rounds to 1000.0.
  EXPECT_EQ(format_size(999'999), "1000.0 KB");
  // TB is the largest unit, so larger sizes grow in front of it instead of moving on to another.
  EXPECT_EQ(format_size(5'000'000'000'000'000ULL), "5000.0 TB");
}

TEST(Fingerprint, SixteenGroupsOfFourDigits) {
  std::array<std::uint8_t, 32> bytes{};
  std::string zeros = "0000";
  for (int i = 1; i < 16; ++i) zeros += " 0000";
  EXPECT_EQ(format_fingerprint(bytes), zeros);
  // Bytes 0 and 1 share the first group. 0x0c checks both the leading zero and the capital letter,
  // giving AB0C; byte 31 is the second half of the last group.
  bytes[0] = 0xAB;
  bytes[1] = 0x0c;
  bytes[31] = 0xFF;
  const auto text = format_fingerprint(bytes);
  // 32 bytes are 64 digits, and 16 groups have 15 spaces between them: 64 + 15 = 79.
  EXPECT_EQ(text.size(), 79u);
  EXPECT_TRUE(text.starts_with("AB0C 0000"));
  EXPECT_TRUE(text.ends_with(" 00FF"));
}

// ---- watcher decisions ----

TEST(SessionChoiceStep, AnswersAPromptOnceAndShowsTheChoiceWhenItCannotBeSent) {
  using vnc_engine::AppleSessionMode;
  const std::optional<session_core::SessionChoicePrompt> prompt = session_core::SessionChoicePrompt{};
  auto refused = prompt;
  refused->previously_refused = true;
  int sent = 0;
  // Both senders count the attempt before giving their answer: accept reports that the choice was
  // taken, full that the queue had no room. The count therefore shows attempts, not successes.
  auto accept = [&](AppleSessionMode) { return ++sent, true; };
  auto full = [&](AppleSessionMode) { return ++sent, false; };

  // Starts as true so that the next call can be seen to clear it. A flag left over from an earlier
  // prompt would keep a later one from being answered.
  bool choice_sent = true;
  EXPECT_FALSE(session_choice_step(std::nullopt, AppleSessionMode::VirtualDisplay, choice_sent, accept));
  EXPECT_FALSE(choice_sent) << "no prompt clears the flag";
  // Nothing is sent without a preferred mode, and the flag stays false, so the calls after it
  // start from an unanswered prompt.
  EXPECT_TRUE(session_choice_step(prompt, std::nullopt, choice_sent, accept)) << "no preferred mode: the user chooses";
  EXPECT_EQ(sent, 0);

  EXPECT_FALSE(session_choice_step(prompt, AppleSessionMode::VirtualDisplay, choice_sent, accept));
  // The same prompt comes back with later snapshots until the host reacts. The flag set by the
  // call before makes this one neither send nor show anything.
  EXPECT_FALSE(session_choice_step(prompt, AppleSessionMode::VirtualDisplay, choice_sent, accept));
  EXPECT_EQ(sent, 1) << "the prompt is answered once";
  // The flag is still true here, yet the choice is shown: a refusal goes before the rule that an
  // answered prompt stays quiet. Otherwise the user would wait on a prompt nobody answers.
  EXPECT_TRUE(session_choice_step(refused, AppleSessionMode::VirtualDisplay, choice_sent, accept));
  EXPECT_EQ(sent, 1) << "a refused choice is not sent again";

  choice_sent = false;
  EXPECT_TRUE(session_choice_step(prompt, AppleSessionMode::VirtualDisplay, choice_sent, full))
      << "a choice the queue did not take is shown to the user";
  // The flag must stay false after a failed send, since it is what lets the next call try again.
  EXPECT_FALSE(choice_sent);
  EXPECT_FALSE(session_choice_step(prompt, AppleSessionMode::VirtualDisplay, choice_sent, accept))
      << "and sent again at the next snapshot";
  // One send from the first part, one that found the queue full and one that went through.
  EXPECT_EQ(sent, 3);
}

// The reported flag, kept by the caller, holds back a second Connected and nothing else: Failed
// gives an outcome on both calls below, although the flag is set by then.
TEST(OutcomeStep, ConnectedOnceThenFailedOrClosed) {
  session_core::SessionSnapshot snapshot;
  bool reported = false;
  snapshot.phase = SessionPhase::Authenticating;
  EXPECT_FALSE(outcome_step(snapshot, reported));
  snapshot.phase = SessionPhase::Connected;
  EXPECT_EQ(outcome_step(snapshot, reported), (SessionOutcome{SessionOutcome::Kind::Connected, {}}));
  // A session moves between Connected and MediaActive while it runs, so coming back to Connected
  // must not look like a new connection.
  snapshot.phase = SessionPhase::MediaActive;
  EXPECT_FALSE(outcome_step(snapshot, reported));
  snapshot.phase = SessionPhase::Connected;
  EXPECT_FALSE(outcome_step(snapshot, reported)) << "Connected is reported once";
  snapshot.phase = SessionPhase::Failed;
  // Without a recorded error the outcome still needs a message, so a fixed text stands in. With
  // one, as in the next step, the error's own text is used.
  EXPECT_EQ(outcome_step(snapshot, reported)->message, "the session failed");
  snapshot.last_error = SessionError(SessionErrorKind::Connect, "the connection was reset");
  EXPECT_EQ(outcome_step(snapshot, reported)->message, "the connection was reset");
  snapshot.phase = SessionPhase::Closed;
  EXPECT_EQ(outcome_step(snapshot, reported)->kind, SessionOutcome::Kind::Closed);
}

TEST(VncConfig, CredentialsOnlyWithAPasswordAndTheDisplayRequestInOrder) {
  ConnectRequest request;
  request.username = "anna";
  // With a name but no password, the config leaves both out and allows the prompt, so the user is
  // asked for the account later.
  auto config = build_vnc_config(request, "h:1");
  EXPECT_FALSE(config.vnc_password);
  EXPECT_FALSE(config.apple_user) << "a user name without a password sets no credentials";
  EXPECT_TRUE(config.allow_sign_in_prompt);
  // No view size has been given yet, so there is nothing to ask the host's display for.
  EXPECT_FALSE(config.display_request);

  request.password = secure::SecretString("pw");
  request.view = SessionViewSize{800, 600};
  request.view_scale = 150;
  config = build_vnc_config(request, "h:1");
  EXPECT_EQ(config.apple_user, "anna");
  EXPECT_EQ(config.apple_password->view(), "pw");
  EXPECT_EQ(config.display_request, (vnc_engine::session::DisplayRequest{800, 600, 150}));
  // A fixed resolution replaces the window's 800 by 600, but the scale still comes from the
  // window: 150 stays.
  request.apple_resolution = {AppleResolution::Kind::Fixed, 1920, 1080};
  EXPECT_EQ(build_vnc_config(request, "h:1").display_request, (vnc_engine::session::DisplayRequest{1920, 1080, 150}));
}

TEST(RdpConfig, TheRequestShapesTheEngineConfiguration) {
  using connection_store::ColorDepth;
  using connection_store::RdpResolution;
  ConnectRequest request;
  // One backslash in the text, between domain and user. It is split into the two credential fields
  // further down, once a password is there.
  request.username = "CORP\\anna";
  auto config = build_rdp_config(request, "h:3389");
  EXPECT_EQ(config.address, "h:3389");
  // Without a view size the desktop falls back to 1280 by 800, and the scale to 100.
  EXPECT_EQ(std::pair(config.width, config.height), (std::pair<std::uint16_t, std::uint16_t>(1280, 800)));
  EXPECT_FALSE(config.credentials) << "a user name without a password passes no credentials";
  EXPECT_TRUE(config.ask_credentials);
  EXPECT_EQ(config.scale, 100);

  struct SizeCase {
    SessionViewSize view;
    std::uint16_t view_scale;
    std::pair<std::uint16_t, std::uint16_t> desktop;
    std::uint16_t scale;
  };
  // The width is made even, so 1921 gives 1920. Each side is held between 200 and 8192, which
  // raises 150 by 120 to 200 by 200 and lowers 10000 by 9000 to 8192 by 8192. The scale is held
  // between 100 and 500: 75 gives 100 and 600 gives 500, while 150 passes unchanged.
  const SizeCase sizes[] = {{{1921, 1000}, 75, {1920, 1000}, 100},
                            {{150, 120}, 600, {200, 200}, 500},
                            {{10000, 9000}, 150, {8192, 8192}, 150}};
  for (const auto& c : sizes) {
    request.view = c.view;
    request.view_scale = c.view_scale;
    config = build_rdp_config(request, "h:3389");
    EXPECT_EQ(std::pair(config.width, config.height), c.desktop) << c.view.width;
    EXPECT_EQ(config.scale, c.scale) << c.view_scale;
  }
  // The request still has the loop's last window, 10000 by 9000 at 150. A result of 1024 by 768 at
  // 125 thus shows that the fixed settings win over it.
  request.rdp.resolution = RdpResolution::fixed(1024, 768);
  request.rdp.scale = connection_store::RdpScale::of_percent(125);
  request.rdp.color_depth = ColorDepth::Bits16;
  request.rdp.experience.wallpaper = false;
  request.rdp.experience.animations = true;
  request.rdp.program = connection_store::RdpProgram{"notepad.exe", "C:\\"};
  request.password = secure::SecretString("pw");
  // The first three bytes are set and the rest are zero. The fingerprint passes unchanged to the
  // engine as the certificate to accept without asking.
  request.certificate_fingerprint = std::array<std::uint8_t, 32>{1, 2, 3};
  request.view_only = true;
  request.automatic_reconnect = false;
  config = build_rdp_config(request, "h:3389");
  EXPECT_EQ(std::pair(config.width, config.height), (std::pair<std::uint16_t, std::uint16_t>(1024, 768)));
  EXPECT_EQ(config.scale, 125) << "a fixed scale holds whatever the window";
  EXPECT_EQ(config.color_depth, 16u);
  EXPECT_FALSE(config.wallpaper);
  EXPECT_TRUE(config.animations);
  ASSERT_TRUE(config.program);
  EXPECT_EQ(config.program->command, "notepad.exe");
  ASSERT_TRUE(config.credentials);
  EXPECT_EQ(config.credentials->user, "anna");
  EXPECT_EQ(config.credentials->domain, "CORP");
  EXPECT_EQ(config.credentials->password.view(), "pw");
  EXPECT_EQ(config.trusted_certificate, request.certificate_fingerprint);
  EXPECT_TRUE(config.view_only);
  EXPECT_FALSE(config.auto_reconnect);
}

TEST(RdpConfig, SoundPlaysHereUnlessTheHostsSoundIsOffOrNoAudioIsSet) {
  ConnectRequest request;
  ::unsetenv("RFB_NO_AUDIO");
  // The variable is cleared before this line, so that one set in the environment of the test run
  // cannot decide the result. It is cleared again at the end because the environment is shared by
  // every test in the process.
  EXPECT_TRUE(build_rdp_config(request, "h:3389").sound_output);
  request.rdp.sound = connection_store::RdpSound::Off;
  EXPECT_FALSE(build_rdp_config(request, "h:3389").sound_output);
  request.rdp.sound = connection_store::RdpSound::Local;
  ::setenv("RFB_NO_AUDIO", "", 1);
  // Sound is Local again here, so the variable alone turns it off. Its presence counts, not its
  // value.
  EXPECT_FALSE(build_rdp_config(request, "h:3389").sound_output) << "set to an empty value still counts";
  ::unsetenv("RFB_NO_AUDIO");
}

// The accepted certificate is remembered once, when a Connected state carries it, and only when
// it is not the one remembered already.
TEST(CertificateStep, RemembersANewCertificateOnceConnected) {
  rdp_engine::session::RdpSnapshot snapshot;
  const rdp_engine::session::Fingerprint presented{7, 7, 7};
  // Kept by the caller across snapshots, like the flag of outcome_step; certificate_step sets it
  // when it asks for the certificate to be stored.
  bool remembered = false;
  snapshot.phase = SessionPhase::AwaitingTrustDecision;
  snapshot.presented_certificate = presented;
  // The certificate is presented but the user has not decided yet. Storing it now would accept it
  // for later sessions whatever the answer.
  EXPECT_FALSE(certificate_step(snapshot, std::nullopt, remembered));
  snapshot.phase = SessionPhase::Connected;
  snapshot.presented_certificate.reset();
  EXPECT_FALSE(certificate_step(snapshot, std::nullopt, remembered)) << "nothing accepted yet";
  snapshot.presented_certificate = presented;
  EXPECT_TRUE(certificate_step(snapshot, std::nullopt, remembered));
  EXPECT_FALSE(certificate_step(snapshot, std::nullopt, remembered)) << "once per watcher";
  // A fresh flag, so the false below comes from comparing the fingerprints and not from the
  // certificate having been stored already.
  bool again = false;
  EXPECT_FALSE(certificate_step(snapshot, presented, again)) << "the remembered one is not written again";
  bool outcome_reported = false;
  // outcome_step takes the RDP snapshot as well, and the certificate's flag has no effect on it.
  EXPECT_EQ(outcome_step(snapshot, outcome_reported), (SessionOutcome{SessionOutcome::Kind::Connected, {}}));
}

TEST(RdpRecord, TheTabReadsTheRdpStateAsItsOwn) {
  using rdp_engine::session::CertificateChange;
  rdp_engine::session::RdpSnapshot snapshot;
  SessionTab tab;
  tab.title = "win";
  tab.endpoint = {connection_store::Protocol::Rdp, "win", 3389};
  // Wraps the snapshot anew at each call, so every change made to it or to the tab below shows in
  // the next record.
  const auto record = [&] {
    tab.snapshot = std::make_shared<TabSnapshot>(wrap_rdp_snapshot(snapshot));
    return session_view_record(tab, SessionArea{{0, 0, 800, 600}, 1.0}).row;
  };
  snapshot.phase = SessionPhase::AwaitingTrustDecision;
  // The first field is the remembered fingerprint, the second the presented one. An empty first
  // field makes this a first use; the bytes after 0xAB are zero, which gives AB00 0000.
  snapshot.certificate_change = CertificateChange{std::nullopt, {0xAB}};
  SessionViewFields row = record();
  EXPECT_EQ(row.prompt, 4);
  EXPECT_TRUE(row.certificate_first_use);
  EXPECT_EQ(row.remembered_fingerprint, "");
  EXPECT_TRUE(row.presented_fingerprint.starts_with("AB00 0000"));
  // 2 stands for a session still on its way, including one that waits for the user; 1, further
  // down, is a connected one.
  EXPECT_EQ(row.connection_status, 2);
  // The answer is noted on the tab because the snapshot still carries the question until the
  // engine moves on. Without it the card would stay up after the click.
  tab.certificate_answered = true;
  EXPECT_EQ(record().prompt, 0) << "an answered question stays away until the session asks again";
  tab.certificate_answered = false;

  snapshot.certificate_change = CertificateChange{rdp_engine::session::Fingerprint{0x01}, {0xAB}};
  row = record();
  EXPECT_FALSE(row.certificate_first_use);
  EXPECT_TRUE(row.remembered_fingerprint.starts_with("0100 0000"));

  // certificate_change is left in the snapshot on purpose: the phase decides which question is
  // asked, so the sign-in card must win here.
  snapshot.phase = SessionPhase::AwaitingCredentials;
  snapshot.sign_in_prompt = session_core::SignInPrompt{{session_core::CredentialKind::WindowsAccount}, "win", "refused",
                                                       session_core::CredentialKind::WindowsAccount};
  row = record();
  EXPECT_EQ(row.prompt, 1) << "a certificate change outside the decision asks nothing";
  EXPECT_TRUE(row.offers_account);
  EXPECT_EQ(row.sign_in_error, "refused");

  snapshot.phase = SessionPhase::Connected;
  snapshot.sign_in_prompt.reset();
  snapshot.desktop_size = rdp_engine::session::DesktopSize{1024, 768};
  row = record();
  EXPECT_TRUE(row.connected);
  EXPECT_TRUE(row.live);
  // Quality and curtain are not offered for an RDP tab, so the shared toolbar must learn this from
  // the record.
  EXPECT_FALSE(row.quality_offered);
  EXPECT_FALSE(row.curtain_offered);
  EXPECT_TRUE(row.ctrl_alt_del_available);
  EXPECT_EQ(row.connection_status, 1);

  snapshot.phase = SessionPhase::Reconnecting;
  // The pause, the attempt and the limit of attempts. Seconds are rounded up, so a pause of 1500
  // ms shows 2.
  snapshot.reconnect = session_core::ReconnectInfo{std::chrono::milliseconds(1500), 1, 8};
  row = record();
  EXPECT_EQ(row.progress_stage, 10);
  EXPECT_EQ(row.retry_attempt, 1);
  EXPECT_EQ(row.retry_seconds, 2);
  EXPECT_EQ(row.retry_limit, 8);
}

TEST(CodecLabels, TheEngineCodecIndicesByName) {
  EXPECT_EQ(codec_label(0), "Bitmap");
  EXPECT_EQ(codec_label(3), "Planar");
  EXPECT_EQ(codec_label(7), "AVC444");
}

TEST(VncConfig, AppleHelloOffersFileRequestsDropsAndFileCopies) {
  const auto features = vnc_engine::session::negotiate::apple_hello_features(build_vnc_config(ConnectRequest{}, "h:1"));
  // Client message numbers that must be listed among the features; the other entries and their
  // order do not matter to this test.
  for (const std::uint8_t message : {30, 32, 34}) {
    // The number is widened to int for the failure text, since a std::uint8_t would be printed as
    // a character.
    EXPECT_NE(std::find(features.begin(), features.end(), message), features.end()) << int{message};
  }
}

// ---- connecting and the tabs ----

// Tabs over a running runtime; sessions go to a loopback port nobody listens on, and no event
// loop takes their posts.
class Tabs : public ::testing::Test {
 protected:
  // The sessions are closed before the runtime they run on is stopped, and the shutdown waits at
  // most two seconds.
  void TearDown() override {
    sessions.close_all();
    runtime->shutdown(std::chrono::seconds(2));
  }
  static std::shared_ptr<runtime::Runtime> started() {
    auto made = start_runtime();
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // recorded and null is returned. The error is read only when the check fails, because the
    // message after it is not evaluated otherwise.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }
  // Returns whether a session was started. tab_id is a session id, not an index, and names the tab
  // to take over when replace is set.
  bool connect(std::string host, std::uint16_t port, std::optional<std::string> name = std::nullopt, bool replace = false,
               std::uint64_t tab_id = 0) {
    ConnectRequest request;
    request.address = {connection_store::Protocol::Vnc, std::move(host), port};
    request.name = std::move(name);
    // With reconnecting off, a refused connection ends in Failed instead of going through pauses,
    // which the tests that wait for that phase rely on.
    request.automatic_reconnect = false;
    return sessions.open(std::move(request), replace, tab_id);
  }
  std::vector<std::string> endpoints() const {
    std::vector<std::string> out;
    for (const auto& tab : *state.tabs.borrow()) out.push_back(tab.endpoint.text());
    return out;
  }
  std::size_t count() const { return sessions.count(); }
  // The order of these members matters: sessions is built from runtime, and state refers into
  // sessions. Members are destroyed in reverse, so the runtime goes last.
  std::shared_ptr<runtime::Runtime> runtime = started();
  Sessions sessions{runtime};
  SessionsState& state = sessions.state();
};

// The endpoint "host:5900" counts its port's 5 bytes, so a host of 1019 bytes gives 1024.
TEST_F(Tabs, AddressChecksAndSessionIds) {
  LogCapture log;
  EXPECT_FALSE(connect("   ", 5900));
  EXPECT_TRUE(log->has("WARN velmarquin::app: the session cannot start: the address must be a non-empty host:port of "
                       "at most 1024 bytes"));
  // The spaces around it are trimmed first. The remaining 1020 bytes and the 5 of the port make
  // 1025, one over the limit.
  EXPECT_FALSE(connect(" " + std::string(1020, 'a') + " ", 5900));
  EXPECT_EQ(state.next_session_id, 1u) << "a refused attempt takes no id";
  // A no-break space and a tab count as blanks too. Were the two-byte no-break space left in, the
  // endpoint would be over the limit and refused.
  EXPECT_TRUE(connect("\u00a0" + std::string(1019, 'b') + "\t", 5900));
  EXPECT_EQ(state.next_session_id, 2u);
  EXPECT_EQ(state.tabs.borrow()->back().endpoint.text(), std::string(1019, 'b') + ":5900");
}

// A loopback port that accepts connections and never says a word, so a session to it stays in
// its handshake.
class SilentListener {
 public:
  // sin_port stays 0, so the system picks a free port and getsockname reads it back. accept is
  // never called: the system completes connections that wait in the listen queue, which is all a
  // client needs to get past connecting.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no listening socket";
    // Turned into host byte order here, as port and endpoint use it.
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string endpoint() const { return fmt::format("127.0.0.1:{}", port_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Tabs, TheHostRowsFollowANewTabAtOnce) {
  int rebuilt = 0;
  sessions.set_hooks({.tabs_changed = [&] { ++rebuilt; }, .reopen = nullptr});
  // The hook runs inside open, so the count is already 1 when it returns. A refused attempt
  // changes no tab and must not run it.
  ASSERT_TRUE(connect("127.0.0.1", 1));
  EXPECT_EQ(rebuilt, 1) << "before the session publishes anything";
  EXPECT_FALSE(connect("   ", 5900));
  EXPECT_EQ(rebuilt, 1);
}

// A name no resolver knows still connects through what discovery announced for it.
TEST_F(Tabs, TheAddressesDiscoveryKnowsReachTheEngine) {
  LogCapture log;
  SilentListener silent;
  const auto port = silent.port();
  const std::string endpoint = fmt::format("studio.invalid:{}", port);
  ConnectRequest request;
  // The .invalid domain is reserved and has no addresses, so a connection can come about only
  // through the loopback address given below. The blanks also check that the trimmed host is what
  // the log and the engine get.
  request.address = {connection_store::Protocol::Vnc, " studio.invalid ", port};
  request.known_addresses = {{bonjour_discovery::DiscoveredAddress::v4({127, 0, 0, 1}), port}};
  request.automatic_reconnect = false;
  ASSERT_TRUE(sessions.open(std::move(request), false, 0));
  EXPECT_TRUE(log->has(fmt::format("DEBUG velmarquin::app: discovered addresses for the session endpoint={} "
                                   "hints=[127.0.0.1:{}]",
                                   endpoint, port)));
  const auto session = state.tabs.borrow()->front().session;
  // Read from the engine's own snapshots: with no event loop running, the posts that would update
  // the tab never arrive.
  auto phase = [&] { return session->vnc()->snapshots.with([](const auto& s) { return s.phase; }); };
  // Relies on the order of the phases. A failed session would pass this test as well, so the final
  // check rules out Failed separately.
  auto connected = [&] { return phase() > SessionPhase::Connecting; };
  // Waits at most 500 × 10 ms, five seconds, and stops as soon as the phase moves on.
  for (int i = 0; i < 500 && !connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(connected() && phase() != SessionPhase::Failed) << "the silent listener took the connection";
}

// An RDP address starts the RDP engine in a tab of its own; the tab reads as an RDP one, and a
// reconnect of a typed address keeps the protocol.
TEST_F(Tabs, AnRdpAddressOpensAnRdpTab) {
  SilentListener silent;
  ConnectRequest request;
  request.address = {connection_store::Protocol::Rdp, "127.0.0.1", silent.port()};
  request.automatic_reconnect = false;
  ASSERT_TRUE(sessions.open(std::move(request), false, 0));
  const auto session = state.tabs.borrow()->front().session;
  // A session has one engine: the accessor of the other gives null, so code for both protocols
  // goes through the shared framebuffer, input and phase.
  ASSERT_NE(session->rdp(), nullptr);
  EXPECT_EQ(session->vnc(), nullptr);
  EXPECT_NE(session->framebuffer(), nullptr);
  EXPECT_NE(session->input(), nullptr);
  for (int i = 0; i < 500 && session->phase() <= SessionPhase::Connecting; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(session->phase(), SessionPhase::AwaitingCredentials) << "no account: the user is asked first";
  // This attempt uses VNC, yet it is refused: the same host and port are enough, whatever the
  // protocol. A tab waiting for credentials still counts as connecting.
  EXPECT_FALSE(connect("127.0.0.1", silent.port())) << "a second attempt while the RDP tab connects";

  std::optional<sidebar::HostTarget> reopened;
  sessions.set_hooks({.tabs_changed = nullptr,
                      .reopen = [&](const sidebar::HostTarget& target, std::uint64_t, bool) { reopened = target; }});
  SessionCallbacks callbacks;
  install_session_handlers(state.self, callbacks);
  // The argument is the tab's index. The handler passes the target to the reopen hook, which here
  // notes it instead of opening a session.
  callbacks.reconnect_requested(0);
  ASSERT_TRUE(reopened);
  // The tab was opened from a typed address and no saved profile, so the target must be an
  // AddressTarget; std::get throws for the other kind.
  EXPECT_EQ(std::get<sidebar::AddressTarget>(*reopened).address,
            (sidebar::HostAddress{connection_store::Protocol::Rdp, "127.0.0.1", silent.port()}));

  // The engine ends on its own thread some time after the cancel, so the end is polled for up to
  // three seconds.
  session->cancel();
  for (int i = 0; i < 300 && !session->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(session->ended()) << "the cancelled engine ends, thread and all";
}

TEST_F(Tabs, SecondAttemptWhileConnectingIsRefusedAndShowsThatTab) {
  LogCapture log;
  SilentListener silent;
  const std::string endpoint = silent.endpoint();
  // The silent listener keeps this session from finishing, so it is still connecting when the
  // second attempt comes.
  ASSERT_TRUE(connect("127.0.0.1", silent.port(), std::string(" ")));
  ASSERT_TRUE(connect("127.0.0.1", 2, std::string(" my host ")));
  ASSERT_EQ(state.active_tab, 1u);
  // Blanks are trimmed before endpoints are compared, so this is the first tab's endpoint. The
  // refusal moves the shown tab from 1 back to 0, where the user can see the attempt under way.
  EXPECT_FALSE(connect("  127.0.0.1  ", silent.port()));
  EXPECT_TRUE(log->has("WARN velmarquin::app: already connecting; second attempt refused endpoint=" + endpoint));
  EXPECT_EQ(state.active_tab, 0u);
  EXPECT_EQ(count(), 2u);
  // The same address to a resolver but a different text, so it gets a tab of its own.
  EXPECT_TRUE(connect("127.0.0.001", silent.port())) << "endpoints are compared byte for byte";
  const auto tabs = state.tabs.borrow();
  EXPECT_EQ((*tabs)[0].title, endpoint) << "a blank name gives the endpoint";
  EXPECT_EQ((*tabs)[1].title, " my host ") << "a name keeps its spaces";
}

TEST_F(Tabs, AFailedTabDoesNotStopANewAttemptAndACancelledPromptKeepsTheTab) {
  LogCapture log;
  ASSERT_TRUE(connect("127.0.0.1", 1));
  const auto session = state.tabs.borrow()->front().session;
  auto phase = [&] { return session->vnc()->snapshots.with([](const auto& s) { return s.phase; }); };
  for (int i = 0; i < 200 && phase() != SessionPhase::Failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(phase(), SessionPhase::Failed) << "nobody listens on port 1";
  EXPECT_TRUE(connect("127.0.0.1", 1)) << "a failed tab does not count as connecting";
  EXPECT_EQ(count(), 2u);

  // Takes the tab's index, while the log names the session id: index 1 is session 2. The engine is
  // cancelled and the tab stays in the list.
  cancel_prompt(state, 1, "sign-in");
  EXPECT_TRUE(log->has("INFO velmarquin::app: prompt cancelled id=2 prompt=sign-in"));
  EXPECT_TRUE(state.tabs.borrow()->back().session->vnc()->cancel.is_cancelled());
  EXPECT_EQ(count(), 2u);
  // Two tabs have the indices 0 and 1, so 2 and -1 name none and must be ignored.
  cancel_prompt(state, 2, "sign-in");
  cancel_prompt(state, -1, "sign-in");
  EXPECT_FALSE(log->has("prompt cancelled id=3"));
}

TEST_F(Tabs, ReplacingTakesTheOldPlaceAndAnUnknownIdAppends) {
  LogCapture log;
  ASSERT_TRUE(connect("127.0.0.1", 1));
  ASSERT_TRUE(connect("127.0.0.1", 2));
  // No tab has session id 99, so the new one goes to the end instead of being lost.
  ASSERT_TRUE(connect("127.0.0.1", 3, std::nullopt, true, 99));
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}));
  // Session id 1 is the tab at index 0. The new session takes that place and the old one is
  // closed, leaving the others where they were.
  ASSERT_TRUE(connect("127.0.0.1", 4, std::nullopt, true, 1));
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"127.0.0.1:4", "127.0.0.1:2", "127.0.0.1:3"}));
  EXPECT_TRUE(log->has("INFO velmarquin::app: tab closed id=1 endpoint=127.0.0.1:1"));
  EXPECT_EQ(state.active_tab, 0u) << "the new tab is shown";
}

TEST_F(Tabs, TheTabOfAHostIsFoundByItsIdOrItsExactEndpoint) {
  const auto id = connection_store::ProfileId::generate();
  ConnectRequest saved;
  saved.address = {connection_store::Protocol::Vnc, "127.0.0.1", 1};
  saved.profile = id.text();
  ASSERT_TRUE(sessions.open(std::move(saved), false, 0));
  ASSERT_TRUE(connect("Example.test", 5900));
  using sidebar::AddressTarget;
  // The result is the tab's index, empty when there is none; index 0 for the saved host below is
  // therefore a find and not a miss.
  EXPECT_EQ(sessions.find_tab_for_host(AddressTarget{{{}, "Example.test", 5900}, std::nullopt}), 1u);
  // Host names are compared with their case, so the small first letter finds nothing.
  EXPECT_FALSE(sessions.find_tab_for_host(AddressTarget{{{}, "example.test", 5900}, std::nullopt}));
  EXPECT_EQ(sessions.find_tab_for_host(sidebar::SavedTarget{id}), 0u);
  EXPECT_FALSE(sessions.find_tab_for_host(sidebar::SavedTarget{connection_store::ProfileId::generate()}));
}

TEST_F(Tabs, ClosingMovesTheShownTab) {
  for (int port = 1; port <= 3; ++port) ASSERT_TRUE(connect("127.0.0.1", static_cast<std::uint16_t>(port)));
  ASSERT_EQ(state.active_tab, 2u);
  // Copied before the close, because the tab and its session are gone from the list afterwards.
  // The copy shares its state with the session's token, so it still sees the cancel.
  const auto token = state.tabs.borrow()->back().session->vnc()->cancel;
  close_tab(state, 2);
  EXPECT_TRUE(token.is_cancelled()) << "closing ends the session";
  EXPECT_EQ(state.active_tab, 1u) << "the new last tab is shown";
  show_tab(state, false, 0);
  EXPECT_FALSE(state.active_tab) << "without the show flag no tab is shown";
  show_tab(state, true, 7);
  EXPECT_FALSE(state.active_tab) << "nor for an index past the end";
  show_tab(state, true, 1);
  EXPECT_EQ(state.active_tab, 1u);
  // The shown tab is at index 1. Closing the one before it shifts the list, so the index must drop
  // to 0 to stay on the same session.
  close_tab(state, 0);
  EXPECT_EQ(state.active_tab, 0u) << "the same session stays shown, one lower";
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"127.0.0.1:2"}));
  close_tab(state, 5);
  EXPECT_EQ(count(), 1u) << "an index past the end is ignored";
  close_tab(state, 0);
  EXPECT_FALSE(state.active_tab);
  EXPECT_EQ(count(), 0u);
}

// The window reads "no tab shown" from an index past its list: each close must keep the shown
// index inside the list at every step the window sees.
TEST_F(Tabs, TheShownIndexStaysInsideTheListWhileATabCloses) {
  SessionTabs face;
  // From here on the changes to the tabs also reach this face, whose model and index are what the
  // window sees.
  sessions.attach(&face, nullptr);
  for (int port = 1; port <= 4; ++port) ASSERT_TRUE(connect("127.0.0.1", static_cast<std::uint16_t>(port)));
  std::vector<std::string> outside;
  // Runs inside the signals, so it sees the states between the steps of a close and not just the
  // final one. Both signals are watched because either the list or the index could change first.
  const auto check = [&] {
    const int shown = face.active_tab(), rows = face.model().rowCount();
    if (shown >= rows) outside.push_back(fmt::format("tab {} of {}", shown, rows));
  };
  QObject::connect(&face.model(), &QAbstractItemModel::rowsRemoved, check);
  QObject::connect(&face, &SessionTabs::active_tab_changed, check);
  struct Case {
    std::size_t shown, closed, shown_after;
  };
  // Four tabs, then three, then two: a tab before the shown one, the shown last one, the shown first one.
  for (const Case c : {Case{3, 1, 2}, Case{2, 2, 1}, Case{0, 0, 0}}) {
    // With four tabs, showing 3 and closing 1 leaves 2. With three, closing the shown last one, 2,
    // moves to 1. With two, closing the shown first one keeps 0, now the next session.
    show_tab(state, true, c.shown);
    close_tab(state, c.closed);
    EXPECT_EQ(state.active_tab, c.shown_after);
    EXPECT_EQ(face.active_tab(), static_cast<int>(c.shown_after));
  }
  // Compared as a list, so a failure prints each index that was outside.
  EXPECT_EQ(outside, std::vector<std::string>{});
  // Detached before face goes out of scope: TearDown closes the remaining tab after that and would
  // otherwise write to a destroyed object.
  sessions.attach(nullptr, nullptr);
}

// The countdown counts to the end of the pause as published, one second at a time, however
// seldom the engine publishes; the same pause published again keeps its end.
TEST_F(Tabs, TheRetryCountdownCountsDownToThePausesEnd) {
  using namespace std::chrono_literals;
  auto clock = std::chrono::steady_clock::time_point{} + 100h;
  // Replaces the clock that apply_snapshot reads, so the test moves time by changing a variable
  // and never sleeps.
  state.now = [&] { return clock; };
  ASSERT_TRUE(connect("127.0.0.1", 1));
  const auto id = state.tabs.borrow()->front().id;
  session_core::SessionSnapshot s;
  s.phase = SessionPhase::Reconnecting;
  s.reconnect = session_core::ReconnectInfo{12000ms, 6, 8};
  apply_snapshot(state, id, wrap_vnc_snapshot(s), false);
  // Builds the record for a later moment without publishing anything, as the window does between
  // two snapshots.
  const auto seconds_at = [&](std::chrono::milliseconds later) {
    return session_view_record(state.tabs.borrow()->front(), {}, clock + later).row.retry_seconds;
  };
  struct Case {
    std::chrono::milliseconds later;
    std::int32_t seconds, tick_ms;
  };
  // Seconds are rounded up and the tick waits for the next change. At 1200 ms there are 10,800 ms
  // left: 11 is shown, and it turns to 10 after another 800 ms. At 11,999 ms one millisecond is
  // left, shown as 1.
  for (const auto& c : {Case{0ms, 12, 1000}, Case{1000ms, 11, 1000}, Case{1200ms, 11, 800}, Case{6000ms, 6, 1000},
                        Case{11999ms, 1, 1}, Case{12000ms, 0, 1}}) {
    EXPECT_EQ(seconds_at(c.later), c.seconds) << c.later.count() << " ms";
    // The tick is asked for only while some pause is left; the last row's tick is not used.
    if (c.later < 12000ms) {
      EXPECT_EQ(retry_tick_delay(clock + 12000ms, clock + c.later).count(), c.tick_ms);
    }
  }
  EXPECT_EQ(seconds_at(20s), 0) << "never below zero";

  clock += 5s;
  // Changes a field that has nothing to do with the pause, so the snapshot is new while the pause
  // is the same. 12 s less the 5 that passed is 7; an end counted afresh would give 12 again.
  s.pixels = 1;
  apply_snapshot(state, id, wrap_vnc_snapshot(s), false);
  EXPECT_EQ(seconds_at(0ms), 7);
  s.reconnect = session_core::ReconnectInfo{24000ms, 7, 8};
  apply_snapshot(state, id, wrap_vnc_snapshot(s), false);
  EXPECT_EQ(seconds_at(0ms), 24) << "the next pause counts from its own start";
}

TEST_F(Tabs, SnapshotsUpdateTheTabAndClosedClosesIt) {
  LogCapture log;
  ASSERT_TRUE(connect("127.0.0.1", 1));
  const std::uint64_t id = state.tabs.borrow()->front().id;
  session_core::SessionSnapshot snapshot;
  snapshot.phase = SessionPhase::Connected;
  apply_snapshot(state, id, wrap_vnc_snapshot(snapshot), false);
  {
    // The reference is confined to this block so that none is held over the next apply_snapshot,
    // which changes the tabs.
    const auto& tab = state.tabs.borrow()->front();
    EXPECT_TRUE(tab.has_connected);
    EXPECT_EQ(tab.list_state, 1);
  }
  snapshot.phase = SessionPhase::Reconnecting;
  snapshot.last_error = SessionError(SessionErrorKind::Connect, "The host closed the connection.",
                                     FailureReason::ConnectionClosed);
  // The last argument asks for the session choice and ends up in the tab's show_session_choice.
  apply_snapshot(state, id, wrap_vnc_snapshot(snapshot), true);
  {
    const auto& tab = state.tabs.borrow()->front();
    EXPECT_EQ(tab.list_state, 2);
    EXPECT_TRUE(tab.show_session_choice);
  }
  // Title 3 rather than 2, because the tab remembers from the first snapshot that it was
  // connected.
  EXPECT_TRUE(log->has("session error id=1 title_code=3 detail_code=8"));
  // A snapshot can arrive after its tab was closed, so an id without a tab must neither fail nor
  // make one.
  apply_snapshot(state, id + 7, wrap_vnc_snapshot(snapshot), false);
  EXPECT_EQ(count(), 1u) << "a snapshot for no tab is dropped";
  snapshot.phase = SessionPhase::Closed;
  apply_snapshot(state, id, wrap_vnc_snapshot(snapshot), false);
  EXPECT_EQ(count(), 0u);
  EXPECT_TRUE(log->has("tab closed id=1"));
}

// A width that is no multiple of 64, so that rows start and end inside words.
TEST(PictureCoverage, CountsEveryPixelOnceWhateverTheRectanglesOverlapOrOverhang) {
  velmarquin::picture::PictureState picture;
  picture.reset(130, 3);
  struct Step {
    framebuffer::Rect rect;
    std::uint64_t covered;
  };
  // Each step gives the running total. The rectangle at 120 is clipped to 10 columns and adds 10
  // in rows 0 and 2 but none in row 1, which is full: 141 + 20 = 161. The last covers columns 64
  // to 127 of row 2, where 120 to 127 are already counted, and adds 56 to make 217.
  const Step steps[] = {
      {{0, 0, 1, 1}, 1},
      {{0, 0, 1, 1}, 1},          // the same pixel again
      {{60, 0, 10, 1}, 11},       // across a word boundary
      {{0, 1, 130, 1}, 141},      // a whole row, starting and ending inside words
      {{120, 0, 50, 3}, 161},     // clipped at the right edge, over a row partly covered
      {{200, 0, 5, 5}, 161},      // wholly outside
      {{0, 2, 0, 1}, 161},        // empty
      {{64, 2, 64, 1}, 217},      // exactly one word's length, not aligned to one
  };
  for (const auto& step : steps) {
    picture.cover(step.rect);
    EXPECT_EQ(picture.covered_count, step.covered)
        << "after " << step.rect.x << "," << step.rect.y << " " << step.rect.width << "x" << step.rect.height;
    EXPECT_FALSE(picture.complete());
  }
  // The whole picture over what is covered already must add just the missing pixels and end at 130
  // × 3 = 390.
  picture.cover({0, 0, 130, 3});
  EXPECT_EQ(picture.covered_count, 390u);
  EXPECT_TRUE(picture.complete());

  picture.reset(130, 3);
  EXPECT_EQ(picture.covered_count, 0u);
  picture.cover_all();
  EXPECT_TRUE(picture.complete());
}

TEST_F(Tabs, TheShownTabTakesItsUpdatesAndKnowsItsFirstCompletePicture) {
  ASSERT_TRUE(connect("127.0.0.1", 1));
  auto session = state.tabs.borrow()->front().session;
  auto& mailbox = *session->vnc()->mailbox;
  // What the picture takes from the mailbox.
  auto apply_pending_update = [&mailbox](TabSession& tab) { return apply_update(tab.picture, *mailbox.take()); };
  ASSERT_TRUE(mailbox.post_resize(1, 4, 2));
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Replaced);
  EXPECT_FALSE(session->picture.complete()) << "a resize brings no pixels";
  const framebuffer::Rect left{0, 0, 2, 2};
  // Covers the left 4 of the 8 pixels, so the picture stays incomplete until the right half
  // arrives.
  ASSERT_TRUE(mailbox.post_damage(1, std::span(&left, 1)));
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Damage);
  EXPECT_FALSE(session->picture.complete());
  const framebuffer::Rect right{2, 0, 2, 2};
  ASSERT_TRUE(mailbox.post_damage(1, std::span(&right, 1)));
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Damage);
  EXPECT_TRUE(session->picture.complete());
  ASSERT_TRUE(mailbox.post_pointer_position(1, 1));
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Pointer);
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Nothing);

  // The first rectangles taken with the resize are known from the decoded-pixel count.
  ASSERT_TRUE(mailbox.post_resize(2, 8, 2));
  // Posted before the resize is taken, so both come out as one update, reported as Replaced.
  ASSERT_TRUE(mailbox.post_damage(2, std::span(&left, 1)));
  EXPECT_EQ(apply_pending_update(*session), velmarquin::picture::PictureUpdate::Replaced);
  // The new picture has 8 × 2 = 16 pixels: a count of 15 leaves it incomplete and the sixteenth
  // completes it.
  session->picture.decoded_pixels += 15;
  EXPECT_FALSE(session->picture.complete());
  session->picture.decoded_pixels += 1;
  EXPECT_TRUE(session->picture.complete());
}

}  // namespace
