// The session callbacks' handlers over an application state whose tabs hold sessions that no
// task runs: the tests publish their states and read the commands they queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fake_session.hpp"
#include "log_capture.hpp"
#include "session_handlers.hpp"
#include "session_refresh.hpp"
#include "sessions/sessions.hpp"
#include "tab_session.hpp"
#include "view/input/key_code.hpp"

namespace {

using namespace velmarquin::app;
using session_core::CredentialKind;
using session_core::SessionPhase;
using vnc_engine::session::Command;
namespace command = vnc_engine::session::command;

// Keeps the key events in the order they were sent and drops every other input event. Both methods
// answer with a default result, so a test judges input by `keys` alone.
struct RecordingSink : session_core::input::InputSink {
  std::vector<session_core::input::KeyEvent> keys;
  session_core::input::InputResult move_pointer(const session_core::input::PointerMove&) override { return {}; }
  session_core::input::InputResult send(const session_core::input::InputEvent& event) override {
    if (const auto* key = std::get_if<session_core::input::KeyEvent>(&event)) keys.push_back(*key);
    return {};
  }
};

// One tab, shown by no window; `fake` plays its engine.
class Handlers : public ::testing::Test {
 protected:
  // Tab id 7 sits at index 0 of the list. The callbacks in `shell` take that index, while
  // publishing, the log lines and the calls on `sessions` go by the id, so the tests use both
  // numbers for the same tab.
  void SetUp() override {
    app->tabs.borrow_mut()->push_back(fake.tab(7, "Lab host"));
    install_session_handlers(sessions.state().self, shell);
  }

  void publish(const session_core::SessionSnapshot& snapshot) { fake.publish(*app, 7, snapshot); }
  // Reading empties the queue. A bare `commands();` in a test therefore discards what was queued
  // and makes room again, and each later count starts from zero.
  std::vector<Command> commands() { return fake.commands(); }
  // Sends harmless update requests until the queue refuses one, so that the next command a handler
  // sends meets a full queue. Call `commands()` afterwards, or every later send in the test is
  // refused too.
  void fill_queue() {
    while (fake.parts.commands.try_send(Command(command::RequestFullUpdate{}))) {
    }
  }
  SessionTab& tab() { return app->tabs.borrow_mut()->front(); }

  // Declared before `sessions`, and so destroyed after it: the fake engine outlives the tab made
  // from it.
  FakeSession fake = FakeSession::make();
  Sessions sessions{nullptr};
  // Taken from `sessions` during construction, so it has to stay declared below it.
  SessionsState* app = &sessions.state();
  SessionCallbacks shell;
};

// A state that waits for credentials, with a prompt offering the given kinds. The handlers do not
// take a position in `offered`: they take a fixed method number, where 1 is the VNC password and 2
// is asking for permission, whatever the order here.
session_core::SessionSnapshot sign_in(std::vector<CredentialKind> offered) {
  session_core::SessionSnapshot s;
  s.phase = SessionPhase::AwaitingCredentials;
  s.sign_in_prompt = session_core::SignInPrompt{std::move(offered), "Enter the password", std::nullopt,
                                                CredentialKind::VncPassword};
  return s;
}

// Walks one prompt through a method that is not offered, a full queue, an accepted password and a
// request for permission. An answer counts once the session's queue has taken it; before that the
// tab is not marked and the password callback does not run.
TEST_F(Handlers, SignInReachesTheSessionOnceWithoutLoggingThePassword) {
  LogCapture log;
  std::vector<std::pair<std::string, std::string>> saved;
  // The callback copies the password out of the secret string, since the view belongs to `pw`. It
  // writes to the local `saved` by reference, so it may run only while this test's body does.
  tab().on_password_accepted = std::make_shared<PasswordAcceptedCallback>(
      [&](const std::string& user, const secure::SecretString& pw) { saved.emplace_back(user, std::string(pw.view())); });
  publish(sign_in({CredentialKind::AskPermission, CredentialKind::VncPassword}));

  // Method 0 is signing in with an account, and the prompt offers no account kind. The handler
  // refuses before it sends or marks anything, and its warning lists what was offered but not the
  // credentials.
  shell.sign_in_answered(0, 0, "someone", secure::SecretString("hunter2"), true);
  EXPECT_TRUE(log->has("WARN velmarquin::app: sign-in answered with a method not offered id=7 method=0 "
                       "offered=AskPermission,VncPassword"));
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(tab().sign_in_answered) << "the prompt stays open";

  fill_queue();
  shell.sign_in_answered(0, 1, "", secure::SecretString("hunter2"), true);
  EXPECT_FALSE(tab().sign_in_answered) << "a full queue drops the answer";
  EXPECT_TRUE(saved.empty()) << "and keeps no password";
  commands();

  // The same answer as the one just dropped, now with room in the queue. It goes through because
  // the failed attempt left the prompt unanswered.
  shell.sign_in_answered(0, 1, "", secure::SecretString("hunter2"), true);
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto& answer = std::get<vnc_engine::session::SignInAnswer>(sent[0]);
  EXPECT_EQ(answer.kind, CredentialKind::VncPassword);
  ASSERT_TRUE(answer.password);
  EXPECT_EQ(answer.password->view(), "hunter2");
  // The empty user name from the card becomes an absent one in the command, whereas the password
  // callback below still gets the empty string.
  EXPECT_FALSE(answer.user_name);
  EXPECT_TRUE(tab().sign_in_answered);
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{"", "hunter2"}}));
  EXPECT_TRUE(log->has("INFO velmarquin::app: sign-in answered id=7 kind=VncPassword remember=true"));

  // Method 2 asks the person at the host. The name and password passed along are left out of the
  // command, and although remember is true the password callback does not run again.
  shell.sign_in_answered(0, 2, "x", secure::SecretString("hunter2"), true);
  sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto& ask = std::get<vnc_engine::session::SignInAnswer>(sent[0]);
  EXPECT_EQ(ask.kind, CredentialKind::AskPermission);
  EXPECT_FALSE(ask.password);
  EXPECT_FALSE(ask.user_name);
  EXPECT_EQ(saved.size(), 1u) << "asking the person at the host keeps no password";

  // With one tab, 0 is the only valid index. Both -1 and 1, the first past the end, must be
  // ignored rather than looked up.
  shell.sign_in_answered(-1, 1, "", secure::SecretString("hunter2"), false);
  shell.sign_in_answered(1, 1, "", secure::SecretString("hunter2"), false);
  EXPECT_TRUE(commands().empty());
  // Runs last so that it covers the lines logged by every answer above: the refused, the dropped,
  // the accepted and those for no tab.
  for (const auto& line : log->lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// The tab's `view_only` follows what the session accepted, not what was clicked. The reserved
// combination is checked against that flag, so a flag set too early would block keys for a session
// that still controls the host.
TEST_F(Handlers, ViewOnlyIsKeptOnlyWhenTheSessionTookItAndDropsTheReservedCombination) {
  auto sink = std::make_shared<RecordingSink>();
  // The combination goes straight to the attached input sink and not through the command queue, so
  // this test has to watch both.
  fake.parts.input->attach(sink);

  fill_queue();
  shell.view_only_switched(0, true);
  EXPECT_FALSE(tab().view_only) << "the session still controls the host";
  commands();

  shell.view_only_switched(0, true);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_TRUE(tab().view_only);
  shell.reserved_combination(0);
  EXPECT_TRUE(sink->keys.empty()) << "no keys while viewing only";

  // The command that ends view-only is discarded on the next line, so the check for an empty queue
  // at the end speaks about the key combination alone.
  shell.view_only_switched(0, false);
  commands();
  shell.reserved_combination(0);
  using keyboard::KeyCode;
  // Keys go down as Ctrl, Alt, Delete and come up in reverse, six events in all. A missing or
  // misplaced release would leave a modifier held down on the host.
  const std::vector<std::pair<KeyCode, bool>> expected = {
      {KeyCode::ControlLeft, true}, {KeyCode::AltLeft, true},  {KeyCode::Delete, true},
      {KeyCode::Delete, false},     {KeyCode::AltLeft, false}, {KeyCode::ControlLeft, false}};
  ASSERT_EQ(sink->keys.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sink->keys[i].code, static_cast<std::uint8_t>(expected[i].first)) << i;
    EXPECT_EQ(sink->keys[i].pressed, expected[i].second) << i;
    // Each event is a plain press or release: not a repeat, and with no character attached, so the
    // host has just the key code to go by.
    EXPECT_FALSE(sink->keys[i].repeat);
    EXPECT_EQ(sink->keys[i].character, session_core::input::no_character);
  }
  EXPECT_TRUE(commands().empty()) << "the combination is input, not a command";
}

// Nine calls give five commands: two for the curtain, one for the quality and two for the display.
// The keyboard choice sends nothing on a VNC tab, and index 1 names no tab. The exact count is
// what shows that the other calls were ignored.
TEST_F(Handlers, ToolbarChoicesBecomeTheirCommands) {
  session_core::SessionSnapshot s;
  s.phase = SessionPhase::Connected;
  s.display_layout.emplace();
  // The ids differ from the positions in the list, so a position sent in place of an id would fail
  // the check for 42 below.
  s.display_layout->displays = {{.id = 41, .is_main = true}, {.id = 42}};
  publish(s);

  shell.curtain_switched(0, true);
  shell.curtain_switched(0, false);
  shell.quality_chosen(0, 4);
  shell.quality_chosen(0, 1);
  // Entry 0 stands for all displays and the entries from 1 on follow the layout's order. With two
  // displays, 3 is past the end and sends nothing, 2 selects id 42, and 0 goes back to showing
  // all.
  shell.display_chosen(0, 3);
  shell.display_chosen(0, 2);
  shell.display_chosen(0, 0);
  shell.keyboard_chosen(0, 0);
  shell.curtain_switched(1, true);
  auto sent = commands();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(std::get<command::SetCurtain>(sent[0]).on) << "on means curtained";
  EXPECT_FALSE(std::get<command::SetCurtain>(sent[1]).on);
  EXPECT_EQ(std::get<command::SetQuality>(sent[2]).quality, vnc_engine::Quality::Grayscale);
  EXPECT_TRUE(std::get<command::SelectDisplay>(sent[3]).one_display);
  EXPECT_EQ(std::get<command::SelectDisplay>(sent[3]).display_id, 42u);
  EXPECT_FALSE(std::get<command::SelectDisplay>(sent[4]).one_display);
}

// The answer arrives as a text key that has to match a way the prompt offers. A refused key sends
// nothing and leaves `choice_answered` false, so the prompt can still be answered.
TEST_F(Handlers, TheSessionChoiceSendsOnlyAWayTheHostOffers) {
  LogCapture log;
  session_core::SessionSnapshot s;
  s.phase = SessionPhase::SelectingSession;
  s.session_choice_prompt = session_core::SessionChoicePrompt{"admin", {true, false, true, false}, false};
  publish(s);
  // The trailing space is deliberate input: keys are compared exactly and not trimmed, so this one
  // matches no way at all.
  shell.session_choice_answered(0, "share_console_asking ");
  shell.session_choice_answered(0, "share_console_without_asking");
  EXPECT_TRUE(log->has("WARN velmarquin::app: session choice answered with a choice not offered id=7"));
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(tab().choice_answered);
  shell.session_choice_answered(0, "virtual_display");
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<command::SessionChoice>(sent[0]).mode, vnc_engine::AppleSessionMode::VirtualDisplay);
  EXPECT_TRUE(tab().choice_answered);
}

// The watch hands over only the newest state: on a busy machine the snapshot that closed an
// answered prompt can be skipped, the tab then seeing the question asked again straight after
// the first. It is a new question, so its card shows.
TEST_F(Handlers, APromptAskedAgainShowsThoughTheClosingStateWasSkipped) {
  session_core::SessionSnapshot choice;
  choice.phase = SessionPhase::SelectingSession;
  choice.session_choice_prompt = session_core::SessionChoicePrompt{"admin", {true, false, true, false}, false};
  auto refused_choice = choice;
  refused_choice.session_choice_prompt->previously_refused = true;
  auto password = sign_in({CredentialKind::VncPassword});
  auto refused_password = password;
  refused_password.sign_in_prompt->rejection = "Authentication failure";
  // One row of the table: the question first shown, the one that follows its answer, how the shell
  // answers it, and the number its card has in the tab's record, 1 for sign-in and 2 for the
  // session choice.
  struct Case {
    const char* name;
    session_core::SessionSnapshot asked;
    session_core::SessionSnapshot asked_again;
    std::function<void(SessionCallbacks&)> answer;
    int prompt;
  };
  // The rows called "refused twice alike" ask with equal contents both times. Comparing the
  // prompts cannot tell the new question from the answered one there, so the tab needs something
  // besides the contents to notice it.
  const std::vector<Case> cases = {
      {"session choice", choice, refused_choice, [](SessionCallbacks& c) { c.session_choice_answered(0, "virtual_display"); }, 2},
      {"session choice, refused twice alike", refused_choice, refused_choice,
       [](SessionCallbacks& c) { c.session_choice_answered(0, "virtual_display"); }, 2},
      {"sign-in", password, refused_password, [](SessionCallbacks& c) { c.sign_in_answered(0, 1, "", secure::SecretString("pw"), false); }, 1},
      {"sign-in, refused twice alike", refused_password, refused_password,
       [](SessionCallbacks& c) { c.sign_in_answered(0, 1, "", secure::SecretString("pw"), false); }, 1},
  };
  // Builds the record anew on each call, so that it shows the tab as it stands after the latest
  // publish or answer.
  auto row = [&] { return session_view_record(tab(), {}).row; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.asked);
    ASSERT_EQ(row().prompt, c.prompt);
    c.answer(shell);
    // Besides checking that the answer was queued, this empties the queue for the next case.
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(row().prompt, 0) << "the answered card closes at once";
    // The engine took the answer, closed the prompt and asked again; the tab sees only the last.
    fake.parts.snapshots.send_replace(c.asked);
    // The state placed in the watch just above is replaced here before the tab has looked, which
    // is how a busy machine skips states. The tab goes from the answered question directly to this
    // one, with no state without a prompt in between.
    publish(c.asked_again);
    EXPECT_EQ(row().prompt, c.prompt) << "the question asked again shows";
    // All cases share one tab. A state with no prompt ends the question, so that the next case
    // begins with nothing answered.
    session_core::SessionSnapshot closed;
    closed.phase = SessionPhase::Authenticating;
    publish(closed);
  }
}

// Accepting an offer consumes it, which is why a repeated click sends nothing. The second half
// gives transfer cancels a bad id, a missing tab and a full queue before one that goes through.
TEST_F(Handlers, DraggedFilesGoToTheOfferedFolderOnceAndCancelsNameTheirTransfer) {
  LogCapture log;
  // The system's temporary folder serves because it exists: the handler takes the offered folder
  // without a picker only if it is there.
  const auto folder = std::filesystem::temp_directory_path();
  tab().save_prompt = SavePrompt{{"/Users/a/report.pdf", "/Users/a/b.txt"}, folder};
  // False accepts the folder in the offer; true, used in the picker test below, asks for another
  // one.
  shell.receive_files_answered(0, false);
  shell.receive_files_answered(0, false);
  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u) << "a second answer finds no offer";
  const auto& request = std::get<command::ReceiveFiles>(sent[0]);
  EXPECT_EQ(request.paths, (std::vector<std::string>{"/Users/a/report.pdf", "/Users/a/b.txt"}));
  // The command carries the destination folder in `text`, next to the paths on the host.
  EXPECT_EQ(request.text, folder.string());
  // The folder is also remembered in the application state, where later offers find it.
  EXPECT_EQ(*app->save_folder.borrow(), folder);
  EXPECT_TRUE(log->has("INFO velmarquin::app: receiving files from the server tab=7 files=2"));

  // A folder that is gone needs the picker, and without a window none is shown: the offer stays.
  tab().save_prompt = SavePrompt{{"x"}, folder / "gone-folder-of-a-test"};
  shell.receive_files_answered(0, false);
  EXPECT_TRUE(tab().save_prompt);
  shell.save_dragged_files_cancelled(0);
  EXPECT_FALSE(tab().save_prompt);
  EXPECT_TRUE(log->has("INFO velmarquin::app::saving: saving dragged files cancelled tab=7"));

  // The id comes from the shell as a signed number, so -1 has to be refused before it is turned
  // into the command's id.
  shell.transfer_cancel(0, -1);
  EXPECT_TRUE(log->has("WARN velmarquin::app: a transfer's cancel names no tab or no transfer index=0 id=-1"));
  shell.transfer_cancel(3, 5);
  EXPECT_TRUE(log->has("WARN velmarquin::app: a transfer's cancel found no VNC session tab=3 session_id=5"));
  // A cancel that meets a full queue is logged and not kept for later. After the queue is emptied,
  // one command appears, and it comes from the second call.
  fill_queue();
  shell.transfer_cancel(0, 5);
  EXPECT_TRUE(log->has("WARN velmarquin::app: the session did not take a transfer's cancel tab=7 session_id=5 "
                       "error=the session's command queue is full"));
  commands();
  shell.transfer_cancel(0, 5);
  sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<command::CancelTransfer>(sent[0]).session_id, 5u);
}

// A picker during which the session fails, which withdraws the offer, and then a folder picked.
struct PickerOutlivingTheOffer : SessionSurface {
  // Runs inside `pick_folder`, before it returns. It must be set before the picker is used,
  // because calling an empty `std::function` throws.
  std::function<void()> meanwhile;
  velmarquin::view::SessionPicture* picture() override { return nullptr; }
  SessionArea session_area() override { return {}; }
  // Returns a folder that exists, so if nothing is received the reason is the withdrawn offer and
  // not the folder.
  std::optional<std::filesystem::path> pick_folder(const std::optional<std::filesystem::path>&) override {
    meanwhile();
    return std::filesystem::temp_directory_path();
  }
  void overlays_changed() override {}
};

// Picking a folder can let other work run, so the offer has to be looked up again once the picker
// returns. Without that, files would be requested from a failed session and the folder remembered
// for a save that did not happen.
TEST_F(Handlers, AFolderPickedAfterTheOfferWentAwayReceivesNothing) {
  LogCapture log;
  PickerOutlivingTheOffer picker;
  picker.meanwhile = [this] {
    session_core::SessionSnapshot failed;
    failed.phase = SessionPhase::Failed;
    publish(failed);
  };
  app->surface = &picker;
  tab().save_prompt = SavePrompt{{"/Users/a/report.pdf"}, std::nullopt};
  shell.receive_files_answered(0, true);
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(*app->save_folder.borrow()) << "no save took place to remember";
  EXPECT_TRUE(log->has(
      "INFO velmarquin::app::saving: the offer of dragged files went away while a folder was picked tab=7"));
  // The state holds a plain pointer to the local picker and outlives it, so the pointer is cleared
  // before the picker goes.
  app->surface = nullptr;
}

TEST_F(Handlers, AHostsDragOfFilesRaisesTheSavePromptOncePerDragId) {
  session_core::SessionSnapshot offering;
  offering.phase = SessionPhase::Connected;
  offering.transfers_supported = true;
  session_core::DragOffer offer;
  offer.id = 4;
  offer.files = {"/Users/a/report.pdf", "/Users/a/notes"};
  // The published offer is a copy of `offer`. Changing the id further down leaves the drag already
  // published as it was.
  offering.drag_offer = std::make_shared<const session_core::DragOffer>(offer);
  publish(offering);
  ASSERT_TRUE(tab().save_prompt);
  EXPECT_EQ(tab().save_prompt->files, offer.files);

  // Clears the prompt as an answer would. The tab has to remember drag id 4 apart from the prompt,
  // or the next snapshot, which still carries the drag, would raise it again.
  tab().save_prompt.reset();  // answered
  publish(offering);
  EXPECT_FALSE(tab().save_prompt) << "the same drag is not offered again";

  // A new id takes away the reason for the silence above, so here the missing transfer support
  // alone keeps the prompt from showing.
  offer.id = 5;
  offering.drag_offer = std::make_shared<const session_core::DragOffer>(offer);
  offering.transfers_supported = false;
  publish(offering);
  EXPECT_FALSE(tab().save_prompt) << "a session that receives no files asks nothing";
}

// Several questions can wait on one tab while its record shows one card: a failure (3) first, then
// the certificate (4), then the offer of files (5). A hidden question is kept and comes back when
// the one before it goes.
TEST_F(Handlers, ACertificateQuestionShowsUntilAnsweredOrCancelled) {
  LogCapture log;
  session_core::SessionSnapshot connected;
  connected.phase = SessionPhase::Connected;
  connected.transfers_supported = true;
  publish(connected);
  CertificateQuestion question{"build-server", std::array<std::uint8_t, 32>{}, {}};
  // Fills the 32 bytes with A0 to BF, all different, so that a swapped or dropped byte would show
  // in the formatted text.
  for (std::size_t i = 0; i < 32; ++i) question.presented[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_TRUE(sessions.ask_certificate(7, question));
  // No tab has id 8, so there is nowhere to ask and the call reports false.
  EXPECT_FALSE(sessions.ask_certificate(8, question));
  auto row = [&] { return session_view_record(tab(), {}).row; };
  EXPECT_EQ(row().prompt, 4);
  EXPECT_EQ(row().certificate_host, "build-server");
  EXPECT_EQ(row().remembered_fingerprint, format_fingerprint({}));
  EXPECT_EQ(row().presented_fingerprint.substr(0, 10), "A0A1 A2A3 ");
  // 32 bytes make 64 hex digits in 16 groups of four, and 15 spaces between them give 79
  // characters, with none at the end.
  EXPECT_EQ(row().presented_fingerprint.size(), 79u);

  // A pending certificate decision comes before an offer of files; a failure before both.
  EXPECT_FALSE(sessions.offer_dragged_files(7, {}));
  EXPECT_TRUE(log->has("the server's drag holds no files; not offered"));
  *app->save_folder.borrow_mut() = std::filesystem::temp_directory_path();
  ASSERT_TRUE(sessions.offer_dragged_files(7, {"/home/me/notes/"}));
  EXPECT_TRUE(log->has("asking where to save dragged files tab=7 files=1"));
  EXPECT_EQ(row().prompt, 4);
  session_core::SessionSnapshot failed;
  failed.phase = SessionPhase::Failed;
  // With transfers still supported, the waiting offer outlives the failure. The failed state in
  // the picker test does not set this flag, and there the offer is withdrawn.
  failed.transfers_supported = true;
  publish(failed);
  EXPECT_EQ(row().prompt, 3);
  publish(connected);

  shell.certificate_answered(0, true);
  EXPECT_TRUE(log->has("certificate answered id=7 trusted=true"));
  EXPECT_EQ(row().prompt, 5) << "the offer waited behind it";
  // The path ends in a slash, as for a folder. The name is the last part that is not empty, so
  // "/home/me/notes/" shows as "notes".
  EXPECT_EQ(row().save_item_name, "notes");
  EXPECT_EQ(row().save_folder_name, std::filesystem::temp_directory_path().filename().string());

  tab().save_prompt.reset();
  ASSERT_TRUE(sessions.ask_certificate(7, question));
  shell.certificate_cancelled(0);
  EXPECT_TRUE(log->has("prompt cancelled id=7 prompt=certificate"));
  EXPECT_EQ(row().prompt, 0);
}

// An RDP tab: the card's answers and the toolbar's keyboard and view-only choices go to the RDP
// session; Display, Quality and Curtain send nothing.
TEST_F(Handlers, AnRdpTabSendsItsOwnCommands) {
  namespace rdp = rdp_engine::session;
  // A second tab with an engine of its own, at index 1 with id 9. The VNC tab stays at index 0,
  // which lets the last check see whether a command went to the wrong session.
  FakeRdpSession windows;
  app->tabs.borrow_mut()->push_back(windows.tab(9, "Windows host"));
  auto row = [&] { return session_view_record((*app->tabs.borrow())[1], {}).row; };
  rdp::RdpSnapshot s;
  s.phase = SessionPhase::AwaitingTrustDecision;
  s.certificate_change = rdp::CertificateChange{std::nullopt, {0x55}};
  windows.publish(*app, 9, s);
  EXPECT_EQ(row().prompt, 4);
  EXPECT_TRUE(row().is_rdp);
  EXPECT_FALSE(row().vnc_session);

  shell.certificate_answered(1, true);
  auto sent = windows.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The certificate answer and the keyboard mode travel wrapped in a `Setting`, while sign-in and
  // view-only are commands in their own right. Getting the wrong alternative throws and fails the
  // test.
  EXPECT_TRUE(std::get<rdp::command::TrustCertificate>(std::get<rdp::command::Setting>(sent[0])).accept);
  EXPECT_EQ(row().prompt, 0) << "the card goes until the session asks again";

  s.phase = SessionPhase::AwaitingCredentials;
  s.sign_in_prompt = session_core::SignInPrompt{{CredentialKind::WindowsAccount}, "Windows host", std::nullopt,
                                                CredentialKind::WindowsAccount};
  windows.publish(*app, 9, s);
  EXPECT_EQ(row().prompt, 1);
  // Method 0 means the Windows account here. The account goes out as typed, with its domain part
  // not split off.
  shell.sign_in_answered(1, 0, "CORP\\anna", secure::SecretString("pw"), false);
  sent = windows.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& answer = std::get<rdp::command::SignIn>(sent[0]);
  EXPECT_EQ(answer.kind, CredentialKind::WindowsAccount);
  EXPECT_EQ(answer.account, "CORP\\anna");
  EXPECT_EQ(answer.password.view(), "pw");

  s.phase = SessionPhase::Connected;
  s.sign_in_prompt.reset();
  windows.publish(*app, 9, s);
  shell.quality_chosen(1, 1);
  shell.display_chosen(1, 0);
  shell.curtain_switched(1, true);
  EXPECT_TRUE(windows.sent().empty());
  shell.keyboard_chosen(1, 0);
  shell.view_only_switched(1, true);
  sent = windows.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<rdp::command::SetKeyboardMode>(std::get<rdp::command::Setting>(sent[0])).mode,
            rdp::KeyboardMode::Local);
  EXPECT_TRUE(std::get<rdp::command::SetViewOnly>(sent[1]).on);
  // The session has published nothing since the choices, so the record shows the values the tab
  // stored when the commands were taken.
  EXPECT_EQ(row().keyboard_index, 0);
  EXPECT_TRUE(row().observing);

  // Fills the RDP queue, since `fill_queue` reaches just the VNC one. The choice below is then
  // refused and index 0 stays.
  while (windows.commands.try_send(rdp::Command(rdp::command::Refresh{}))) {
  }
  shell.keyboard_chosen(1, 1);
  EXPECT_EQ(row().keyboard_index, 0) << "a mode the session did not take is not stored";
  EXPECT_TRUE(commands().empty()) << "the VNC tab saw none of it";
}

// The tab's `reconnecting` flag guards the request: the first call sets it, the second finds it
// set and does nothing, and the third names no tab. One log line and one reopening come out of
// three calls.
TEST_F(Handlers, ReconnectOpensASavedHostOnceWhileItIsUnderWay) {
  LogCapture log;
  std::vector<std::pair<sidebar::HostTarget, std::uint64_t>> reopened;
  sessions.set_hooks({.tabs_changed = nullptr,
                      .reopen = [&](const sidebar::HostTarget& target, std::uint64_t id,
                                    bool) { reopened.emplace_back(target, id); }});
  const auto saved = connection_store::id::ProfileId::generate();
  tab().profile_id = saved.text();
  shell.reconnect_requested(0);
  shell.reconnect_requested(0);
  shell.reconnect_requested(1);
  EXPECT_TRUE(tab().reconnecting) << "the saved host is still being read";
  EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(),
                          [](const std::string& l) { return l == "INFO velmarquin::app: reconnecting id=7"; }),
            1);
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].first, sidebar::HostTarget(sidebar::SavedTarget{saved}));
  EXPECT_EQ(reopened[0].second, 7u) << "in the tab's own place";
  // Reopening goes on after the callback returns, so the flag stays up until the failure is
  // reported by tab id.
  sessions.reconnect_failed(7);
  EXPECT_FALSE(tab().reconnecting);
}

TEST(SessionCallbacks, ActOnTheTabsOnlyWhileTheyLive) {
  SessionCallbacks callbacks;
  {
    FakeSession fake = FakeSession::make();
    Sessions sessions{nullptr};
    // The handlers are installed before the tabs are added, so they look the list up on each call.
    // They must not keep the state alive either, or the tabs would outlast the block.
    install_session_handlers(sessions.state().self, callbacks);
    sessions.state().tabs.borrow_mut()->push_back(fake.tab(7, "Lab host"));
    sessions.state().tabs.borrow_mut()->push_back(fake.tab(8, "Other host"));
    callbacks.tab_close_requested(0);
    EXPECT_EQ(sessions.count(), 1u);
  }
  // The handlers outlive the tabs they acted on and then do nothing.
  callbacks.tab_close_requested(0);
  callbacks.tab_selected(0);
  callbacks.sign_in_answered(0, 1, "", secure::SecretString("pw"), false);
  callbacks.session_view_resized();
}

// ---- the tab's record ----

TEST(SessionViewRecord, PromptsStatusAndPicture) {
  // The record is built from a tab and an area alone, so this test needs no application state and
  // sets the tab's fields directly.
  SessionTab tab;
  tab.title = "Lab host";
  tab.endpoint = {connection_store::Protocol::Vnc, "10.0.0.2", 5900};
  tab.user_name = "ann";
  EXPECT_EQ(session_view_record(tab, {}).row.title, "Lab host") << "no snapshot yet: only the title";

  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(sign_in({CredentialKind::AppleAccount,
                                                                           CredentialKind::NoSecurity})));
  auto row = session_view_record(tab, {}).row;
  EXPECT_EQ(row.prompt, 1);
  EXPECT_EQ(row.progress_stage, 5);
  EXPECT_EQ(row.connection_status, 2);
  EXPECT_EQ(row.sign_in_host, "Lab host");
  EXPECT_EQ(row.sign_in_account, "ann");
  EXPECT_EQ(row.sign_in_method, 1);
  EXPECT_TRUE(row.offers_account && row.offers_no_security);
  EXPECT_FALSE(row.offers_vnc_password || row.offers_ask);
  tab.sign_in_answered = true;
  EXPECT_EQ(session_view_record(tab, {}).row.prompt, 0) << "an answered prompt is not shown again";

  session_core::SessionSnapshot s;
  s.phase = SessionPhase::Reconnecting;
  s.reconnect = session_core::ReconnectInfo{std::chrono::milliseconds(4000), 0, 8};
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
  row = session_view_record(tab, {}).row;
  EXPECT_EQ(row.progress_stage, 10);
  EXPECT_EQ(row.retry_attempt, 1) << "attempt 0 shows as the first";
  EXPECT_EQ(row.retry_seconds, 4);
  EXPECT_EQ(row.retry_limit, 8);

  s = {};
  s.phase = SessionPhase::Connected;
  s.width = 1920;
  s.height = 1080;
  s.security = session_core::SecurityKind::ClassicVncAuthentication;
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
  // Both names are 28 characters long, yet the record keeps the file's whole and cuts the folder's
  // to 23 characters and an ellipsis. The file's path also loses its trailing slash.
  tab.save_prompt = SavePrompt{{"/Users/a/Quarterly report (final).pdf/"}, "/home/ann/A very long folder name here"};
  row = session_view_record(tab, SessionArea{{0, 0, 1280, 800}, 1.5}).row;
  EXPECT_TRUE(row.live);
  // The 1920x1080 picture fills the 1280 width at two thirds of its size and is then 720 high. Of
  // the area's 800 that leaves 80, split into 40 above and 40 below.
  EXPECT_EQ((std::array{row.picture_x, row.picture_y, row.picture_width, row.picture_height}),
            (std::array{0.0F, 40.0F, 1280.0F, 720.0F}));
  EXPECT_EQ(row.connection_status, 1);
  EXPECT_EQ(row.progress_stage, 0);
  EXPECT_EQ(row.security_note, 2);
  // Encrypted records from the host make the notes about an unencrypted screen false: none.
  for (const auto& [kind, input, screen, note] :
       {std::tuple{session_core::SecurityKind::AppleSrp, false, false, 4},
        std::tuple{session_core::SecurityKind::AppleSrp, true, true, 0},
        std::tuple{session_core::SecurityKind::AppleDiffieHellman, true, false, 5},
        std::tuple{session_core::SecurityKind::AppleDiffieHellman, true, true, 0}}) {
    auto apple = s;
    apple.security = kind;
    apple.encrypted_input = input;
    apple.encrypted_screen = screen;
    tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(apple));
    EXPECT_EQ(session_view_record(tab, {}).row.security_note, note) << session_core::name(kind) << " " << screen;
  }
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
  // `row` is still the record taken before the loop over the security kinds, so this check and
  // those after it describe the classic VNC state.
  EXPECT_TRUE(row.ctrl_alt_del_available);
  EXPECT_TRUE(row.quality_offered);
  EXPECT_FALSE(row.quality_changeable) << "a host that is not an Apple one ignores the quality";
  EXPECT_EQ(row.prompt, 5);
  EXPECT_EQ(row.save_item_count, 1);
  EXPECT_EQ(row.save_item_name, "Quarterly report (final).pdf");
  EXPECT_EQ(row.save_folder_name, "A very long folder name\u2026");

  // The presence of Apple details is the only change from the state before, so it alone decides
  // whether the quality can be changed.
  s.apple.emplace();
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
  EXPECT_TRUE(session_view_record(tab, {}).row.quality_changeable);
  s.apple.reset();

  s.phase = SessionPhase::Failed;
  s.last_error = session_core::error::SessionError(session_core::error::SessionErrorKind::Connect, "refused",
                                                   session_core::error::FailureReason::ConnectionRefused);
  // The save prompt set earlier is still on the tab, so failure and offer compete for the card
  // here.
  tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
  row = session_view_record(tab, {}).row;
  EXPECT_EQ(row.prompt, 3) << "a failure comes before the save prompt";
  EXPECT_EQ(row.connection_status, 3);
  EXPECT_EQ(row.error_title, 2);
  EXPECT_EQ(row.error_cause, 4);
  EXPECT_FALSE(row.live);
}

// The pause before the next attempt in whole seconds, never shown shorter than it is: the first
// pause lasts a quarter to half a second.
TEST(SessionViewRecord, RetrySecondsRoundUp) {
  struct Case {
    std::int64_t milliseconds;
    std::int32_t seconds;
  };
  // 300 ms rounds up to 1 and 1500 ms to 2, while whole seconds stay as they are: 1000 ms is 1,
  // not 2, and no pause at all is 0.
  for (const auto& [milliseconds, seconds] : {Case{300, 1}, Case{1000, 1}, Case{1500, 2}, Case{30000, 30}, Case{0, 0}}) {
    session_core::SessionSnapshot s;
    s.phase = SessionPhase::Reconnecting;
    s.reconnect = session_core::ReconnectInfo{std::chrono::milliseconds(milliseconds), 1, 8};
    SessionTab tab;
    tab.snapshot = std::make_shared<TabSnapshot>(wrap_vnc_snapshot(s));
    EXPECT_EQ(session_view_record(tab, {}).row.retry_seconds, seconds) << milliseconds << " ms";
  }
}

}  // namespace
