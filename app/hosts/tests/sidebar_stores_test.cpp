// The sidebar, host editor, settings and update flows of the running program over a temporary
// data folder: the window is real (offscreen), the handlers are reached through its receivers
// as the markup reaches them, and the store tasks run on the runtime's blocking pool.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_folder.hpp"
#include "connection_store/bookmark_store.hpp"
#include "connection_store/credentials.hpp"
#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"
#include "sidebar_flows.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "hosts/hosts.hpp"
#include "hosts_state.hpp"
#include "sessions/sessions.hpp"
#include "shell/texts.hpp"
#include "state/runtime_host.hpp"
#include "state/stores.hpp"
#include "state/ui_thread.hpp"
#include "store_callbacks.hpp"
#include "store_tasks.hpp"
#include "velmarquin/app/updates/flow.hpp"
#include "window/main_window.hpp"
#include "window/shell_window.hpp"
#include "window_state.hpp"
#include "wiring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmarquin::app;
using connection_store::ConnectionProfile;
using connection_store::Timestamp;

// Runs the event loop until `done` holds, for at most five seconds.
template <class F>
bool spin_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::size_t bookmark_files(const fs::path& data) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(data / "bookmarks"))
    if (entry.path().extension() == ".json") ++n;
  return n;
}

// A view on a credential store that outlives the program's runs, as the keyring does.
struct SharedCredentials final : connection_store::credentials::CredentialStore {
  using Error = connection_store::credentials::CredentialError;
  explicit SharedCredentials(connection_store::credentials::CredentialStore& store) : inner(store) {}
  std::expected<void, Error> store(std::string_view target, const secure::SecretString& password) override {
    return inner.store(target, password);
  }
  std::expected<std::optional<secure::SecretString>, Error> load(std::string_view target) override {
    return inner.load(target);
  }
  std::expected<bool, Error> remove(std::string_view target) override { return inner.remove(target); }
  connection_store::credentials::CredentialStore& inner;
};

// One run of the program's UI side: stores on the data folder, the window, the state and the
// wiring, as start-up makes them. The credential store outlives a run, as the keyring does.
class Program {
 public:
  Program(const fs::path& data, connection_store::credentials::MemoryCredentialStore& credentials) {
    auto runtime = start_runtime();
    EXPECT_TRUE(runtime);
    runtime_ = *runtime;
    auto stores = velmarquin::stores::open(data, [&credentials] {
      return std::make_unique<SharedCredentials>(credentials);
    });
    EXPECT_TRUE(stores);
    stores_ = *stores;
    auto window = ui::ShellWindow::create();
    EXPECT_TRUE(window) << window.error();
    window_ = *window;
    install_ui_proxy();
    state_ = wire_app(window_, stores_, runtime_, data, {});
    // The hosts have loaded once the settings page has its record.
    EXPECT_TRUE(spin_until([&] { return bridge().settings_form()->filled(); }));
  }
  ~Program() {
    remove_ui_proxy();
    state_.reset();
    window_.reset();
    // What the markup left to delete goes with the window, before the next one starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    shutdown_runtime(*runtime_, std::chrono::seconds(2));
  }

  AppBridge& bridge() { return *window_->bridge(); }
  velmarquin::shell::UpdateTexts& update_texts() { return *window_->update_texts(); }
  App& state() { return *state_; }
  HostsState& hosts() { return state_->hosts->state(); }
  velmarquin::stores::Stores& stores() { return *stores_; }
  HostRowModel& rows() { return *bridge().host_rows(); }
  HostEditorFormModel& form() { return *bridge().host_editor_forms(); }
  QVariant form_value(const char* role) { return form().data(form().index(0), form().roleNames().key(role)); }
  QString row_value(int row, const char* role) {
    return rows().data(rows().index(row), rows().roleNames().key(role)).toString();
  }
  // The row of a key, -1 when it is not listed.
  int row_of(const QString& key) {
    for (int i = 0; i < rows().count(); ++i)
      if (row_value(i, "key") == key) return i;
    return -1;
  }

 private:
  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<velmarquin::stores::Stores> stores_;
  std::shared_ptr<ui::ShellWindow> window_;
  std::shared_ptr<App> state_;
};

class SidebarStores : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LANGUAGE", "en", 1);
    static int argc = 1;
    static char name[] = "sidebar_stores_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  TempFolder dir;
  connection_store::credentials::MemoryCredentialStore credentials;
};

TEST_F(SidebarStores, ANewHostIsSavedListedAfterARestartAndForgottenWithItsPassword) {
  QString key;
  {
    Program program(dir.path, credentials);
    auto& bridge = program.bridge();
    EXPECT_EQ(program.rows().count(), 0);

    bridge.new_host();
    ASSERT_EQ(program.form().count(), 1);
    EXPECT_TRUE(program.form_value("is_new").toBool());
    EXPECT_EQ(bridge.editor_port(), "5900");

    // A port the form refuses keeps the editor open with the notice and writes nothing.
    bridge.set_editor_name("Studio");
    bridge.set_editor_host("studio.test");
    bridge.set_editor_port("abc");
    bridge.host_editor_saved();
    EXPECT_EQ(program.form_value("notice").toString(), "the port must be a number from 1 to 65535");
    EXPECT_FALSE(program.form_value("busy").toBool());

    bridge.set_editor_port("5901");
    bridge.set_editor_password("s3cret");
    bridge.host_editor_saved();
    EXPECT_TRUE(program.form_value("busy").toBool());
    EXPECT_EQ(program.form_value("notice").toString(), "");
    EXPECT_TRUE(bridge.editor_password().isEmpty()) << "the password leaves the window with the save";
    ASSERT_TRUE(spin_until([&] { return program.form().count() == 0; })) << "the editor closes once the host is saved";

    EXPECT_EQ(bookmark_files(dir.path), 1u);
    ASSERT_EQ(program.rows().count(), 1);
    key = program.row_value(0, "key");
    EXPECT_TRUE(key.startsWith("b:"));
    EXPECT_EQ(program.row_value(0, "name"), "Studio");
    EXPECT_EQ(program.row_value(0, "detail"), "studio.test:5901, vnc");
    EXPECT_EQ(bridge.selected_host(), key) << "the saved host is selected";
    auto id = connection_store::id::parse_bookmark_id(key.mid(2).toStdString());
    ASSERT_TRUE(id);
    auto password = credentials.load(connection_store::credentials::credential_target(*id));
    ASSERT_TRUE(password && *password);
    EXPECT_EQ((*password)->view(), "s3cret");
  }

  Program program(dir.path, credentials);
  ASSERT_EQ(program.rows().count(), 1) << "the saved host is listed after a restart";
  EXPECT_EQ(program.row_value(0, "key"), key);

  auto& bridge = program.bridge();
  bridge.host_edit(key);
  ASSERT_EQ(program.form().count(), 1);
  EXPECT_EQ(program.form_value("title").toString(), "Studio");
  EXPECT_TRUE(program.form_value("password_saved").toBool());
  EXPECT_EQ(bridge.editor_host(), "studio.test");

  bridge.host_delete_asked();
  EXPECT_TRUE(program.form_value("confirming_delete").toBool());
  bridge.host_delete_dismissed();
  EXPECT_FALSE(program.form_value("confirming_delete").toBool());
  bridge.host_delete_asked();
  bridge.host_delete_confirmed();
  EXPECT_TRUE(program.form_value("busy").toBool());
  ASSERT_TRUE(spin_until([&] { return program.rows().count() == 0; }));
  EXPECT_EQ(program.form().count(), 0);
  EXPECT_EQ(bookmark_files(dir.path), 0u);
  EXPECT_EQ(credentials.size(), 0u) << "the saved password goes with the host";
}

TEST_F(SidebarStores, EditorSwitchesChangeOnlyTheEditedCopyUntilSaved) {
  Program program(dir.path, credentials);
  auto profile = ConnectionProfile("Lab", "lab.test", 5900, Timestamp::now_utc());
  ASSERT_TRUE(program.stores().bookmarks.write_bookmark(profile, Timestamp::now_utc()));
  {
    auto& hosts = *program.hosts().hosts.borrow_mut();
    velmarquin::app::sidebar::upsert_saved_host(hosts, profile);
  }
  const QString key = QString::fromStdString("b:" + profile.id.text());
  auto& bridge = program.bridge();

  bridge.host_edit(key);
  ASSERT_EQ(program.form().count(), 1);
  QSignalSpy resets(&program.form(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(&program.form(), &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(program.form_value("sync_clipboard").toBool());
  bridge.host_option_switched("clipboard", false);
  EXPECT_FALSE(program.form_value("sync_clipboard").toBool());
  EXPECT_EQ(changes.count(), 1) << "the form row changes in place";
  bridge.host_option_switched("no-such-switch", true);
  EXPECT_EQ(changes.count(), 1);

  // Cancel drops the change.
  bridge.host_editor_closed();
  EXPECT_EQ(program.form().count(), 0);
  auto stored = program.stores().bookmarks.load(profile.id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->clipboard);

  // Save keeps it; the protocol choice moves the default port only.
  bridge.host_edit(key);
  bridge.host_option_switched("clipboard", false);
  bridge.host_protocol_chosen(1);
  EXPECT_EQ(bridge.editor_port(), "3389");
  bridge.host_protocol_chosen(0);
  EXPECT_EQ(bridge.editor_port(), "5900");
  bridge.set_editor_port("5901");
  bridge.host_protocol_chosen(1);
  EXPECT_EQ(bridge.editor_port(), "5901");
  bridge.host_editor_saved();
  ASSERT_TRUE(spin_until([&] { return program.form().count() == 0; }));
  stored = program.stores().bookmarks.load(profile.id);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->clipboard);
  EXPECT_EQ(stored->port, 5901);
  EXPECT_EQ(resets.count(), 0);
}

TEST_F(SidebarStores, ARemovedPasswordGoesOnlyWithTheSaveAndAFailedSaveKeepsTheEditorOpen) {
  Program program(dir.path, credentials);
  auto profile = ConnectionProfile("Lab", "lab.test", 5900, Timestamp::now_utc());
  auto stored = store_password_in_profile(program.stores(), profile, secure::SecretString("old"), "");
  ASSERT_TRUE(stored);
  post_host_list_update(program.hosts(), *stored);
  const QString key = QString::fromStdString("b:" + profile.id.text());
  auto& bridge = program.bridge();

  // Remove, then Cancel: the password stays saved.
  bridge.host_edit(key);
  EXPECT_TRUE(program.form_value("password_saved").toBool());
  bridge.host_editor_edited();
  EXPECT_FALSE(program.form_value("password_saved").toBool());
  bridge.host_editor_closed();
  EXPECT_EQ(credentials.size(), 1u);

  // Remove, then Save with a credential store that fails: nothing is written, the editor shows
  // why and stays open, and a later save may run.
  bridge.host_edit(key);
  bridge.host_editor_edited();
  bridge.set_editor_name("Lab renamed");
  credentials.fail_with({connection_store::credentials::CredentialError::Kind::AccessDenied, {}});
  bridge.host_editor_saved();
  ASSERT_TRUE(spin_until([&] { return !program.form_value("busy").toBool(); }));
  EXPECT_EQ(program.form().count(), 1);
  EXPECT_FALSE(program.form_value("notice").toString().isEmpty());
  auto on_disk = program.stores().bookmarks.load(profile.id);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->name, "Lab");
  EXPECT_TRUE(on_disk->credential_ref.has_value());
  EXPECT_EQ(program.row_value(0, "name"), "Lab");
}

TEST_F(SidebarStores, TheSelectionMovesOverHostRowsAndFollowsTheSearchAndTheFilter) {
  Program program(dir.path, credentials);
  auto alpha = ConnectionProfile("Alpha", "alpha.test", 5900, Timestamp::now_utc());
  auto beta = ConnectionProfile("beta", "10.1.2.3", 5901, Timestamp::now_utc());
  for (const auto& profile : {alpha, beta}) {
    ASSERT_TRUE(program.stores().bookmarks.write_bookmark(profile, Timestamp::now_utc()));
    post_host_list_update(program.hosts(), profile);
  }
  const QString a = QString::fromStdString("b:" + alpha.id.text());
  const QString b = QString::fromStdString("b:" + beta.id.text());
  auto& bridge = program.bridge();
  QSignalSpy resets(&program.rows(), &QAbstractItemModel::modelReset);
  ASSERT_EQ(program.rows().count(), 2);
  EXPECT_EQ(bridge.selected_host(), a) << "the first host row is selected";

  bridge.host_row_clicked(1);
  EXPECT_EQ(bridge.selected_host(), b);
  bridge.host_row_clicked(1);
  EXPECT_EQ(bridge.selected_host(), b) << "the last row stays selected";
  bridge.host_row_clicked(-1);
  bridge.host_row_clicked(-1);
  EXPECT_EQ(bridge.selected_host(), a);

  // A search that hides the selected row moves the selection to the first row it keeps; the
  // address matches as well as the name.
  bridge.search_edited("10.1");
  ASSERT_EQ(program.rows().count(), 1);
  EXPECT_EQ(bridge.selected_host(), b);
  bridge.search_edited("");
  EXPECT_EQ(bridge.selected_host(), b) << "a selection still listed stays";

  bridge.filter_chosen(4);
  EXPECT_EQ(bridge.sidebar_filter(), 0);
  bridge.filter_chosen(2);
  EXPECT_EQ(bridge.sidebar_filter(), 2);
  EXPECT_EQ(program.rows().count(), 0);
  EXPECT_EQ(bridge.selected_host(), "") << "no host row, no selection";
  bridge.filter_chosen(1);
  EXPECT_EQ(program.rows().count(), 2);
  EXPECT_EQ(resets.count(), 0) << "the rows change in place";

  // Enter with a row selected opens that row, whatever the field holds: a saved host is read
  // from its file first, and its session then gets a tab.
  bridge.host_selected(a);
  bridge.address_entered("somewhere-else");
  ASSERT_TRUE(spin_until([&] { return program.state().sessions->count() == 1; }));
  EXPECT_EQ(program.state().sessions->presence().front().profile_id, std::optional<std::string>(alpha.id.text()));
  EXPECT_EQ(program.state().sessions->presence().front().address, "alpha.test:5900");
}

TEST_F(SidebarStores, APasswordTypedForAnAddressGoesOnlyToTheHostWithThatVeryHostAndPort) {
  Program program(dir.path, credentials);
  auto studio = ConnectionProfile("Studio", "studio.local", 5900, Timestamp::now_utc());
  ASSERT_TRUE(program.stores().bookmarks.write_bookmark(studio, Timestamp::now_utc()));
  {
    auto hosts = program.hosts().hosts.borrow_mut();
    velmarquin::app::sidebar::upsert_saved_host(*hosts, studio);
    // A machine on the network that announces the studio's name at another address.
    bonjour_discovery::DiscoveredService announced;
    announced.instance = "Studio";
    announced.host = "studio.local";
    announced.addresses = {bonjour_discovery::DiscoveredAddress::v4({10, 0, 0, 5})};
    announced.port = 5900;
    hosts->nearby.emplace(announced.instance, announced);
  }

  auto by_address = on_sign_in_save_new_host_password(program.hosts(), "10.0.0.5", "10.0.0.5", 5900,
                                                      connection_store::Protocol::Vnc);
  (*by_address)("", secure::SecretString(""));
  (*by_address)("", secure::SecretString("typed"));
  ASSERT_TRUE(spin_until([&] { return bookmark_files(dir.path) == 2; })) << "a new host holds the password";
  auto untouched = program.stores().bookmarks.load(studio.id);
  ASSERT_TRUE(untouched);
  EXPECT_FALSE(untouched->credential_ref) << "the announced name does not pick the saved host";
  EXPECT_EQ(credentials.size(), 1u) << "an empty password saves nothing";
  ASSERT_TRUE(spin_until([&] { return program.rows().count() == 2; })) << "the new host appears in the sidebar";

  auto by_name = on_sign_in_save_new_host_password(program.hosts(), "Studio", "studio.local", 5900,
                                                   connection_store::Protocol::Vnc);
  (*by_name)("  alice \t", secure::SecretString("pw"));
  ASSERT_TRUE(spin_until([&] {
    auto loaded = program.stores().bookmarks.load(studio.id);
    return loaded && loaded->credential_ref.has_value();
  }));
  auto saved = program.stores().bookmarks.load(studio.id);
  EXPECT_EQ(saved->username, std::optional<std::string>("alice"));
  EXPECT_EQ(bookmark_files(dir.path), 2u);
}

TEST_F(SidebarStores, AConnectedSessionIsRecordedAndStampsItsSavedHost) {
  Program program(dir.path, credentials);
  auto studio = ConnectionProfile("Studio", "studio.local", 5900, Timestamp::now_utc());
  ASSERT_TRUE(program.stores().bookmarks.write_bookmark(studio, Timestamp::now_utc()));
  auto gone = ConnectionProfile("Gone", "gone.local", 5900, Timestamp::now_utc());

  auto saved = on_connected_record_recent(program.hosts(), "Studio", "studio.local", 5900,
                                          connection_store::Protocol::Vnc, studio.id);
  (*saved)(SessionOutcome{SessionOutcome::Kind::Failed, "refused"});
  (*saved)(SessionOutcome{SessionOutcome::Kind::Connected, {}});
  ASSERT_TRUE(spin_until([&] { return program.row_of("r:0") >= 0; })) << "the recent list shows the session";
  ASSERT_TRUE(spin_until([&] {
    auto loaded = program.stores().bookmarks.load(studio.id);
    return loaded && loaded->last_connected_at.has_value();
  }));

  // A typed address stamps nothing; a saved host deleted meanwhile still gets its recent entry.
  (*on_connected_record_recent(program.hosts(), "typed", "typed.local", 5901, connection_store::Protocol::Vnc,
                               std::nullopt))(SessionOutcome{});
  (*on_connected_record_recent(program.hosts(), "Gone", "gone.local", 5900, connection_store::Protocol::Vnc,
                               gone.id))(SessionOutcome{});
  ASSERT_TRUE(spin_until([&] { return program.row_of("r:2") >= 0; }));
  auto recent = connection_store::load_recent(program.stores().recent).sessions.entries;
  ASSERT_EQ(recent.size(), 3u) << "the failed outcome left no entry";
  EXPECT_EQ(bookmark_files(dir.path), 1u);

  program.bridge().section_action("h:nearby");
  program.bridge().section_action("h:recent");
  ASSERT_TRUE(spin_until([&] { return program.row_of("r:0") < 0; }));
  EXPECT_TRUE(connection_store::load_recent(program.stores().recent).sessions.entries.empty());
}

TEST_F(SidebarStores, SettingsSwitchesPersistAndAFailedSaveShowsOnThePage) {
  Program program(dir.path, credentials);
  auto& bridge = program.bridge();
  bridge.settings_opened();
  EXPECT_TRUE(bridge.settings_open());
  auto settings_file = [&] { return connection_store::load_settings(program.stores().settings).settings; };

  bridge.verbose_logging_switched(true);
  EXPECT_TRUE(bridge.settings_form()->verbose_logging());
  ASSERT_TRUE(spin_until([&] { return settings_file().verbose_logging; }));
  const auto writes = program.stores().settings.write_count();
  bridge.verbose_logging_switched(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(program.stores().settings.write_count(), writes) << "the same value starts no save";
  bridge.force_h264_switched(true);
  bridge.rdp_port_check_switched(false);
  ASSERT_TRUE(spin_until([&] { return settings_file().force_h264 && !settings_file().check_rdp_port; }))
      << "the file ends with both quick changes";

  // A settings file that cannot be replaced: the page says why, and the next change clears it.
  // A save still in flight may put the file back between the two steps: repeat until it stays.
  const auto settings_path = program.stores().settings.path();
  ASSERT_TRUE(spin_until([&] {
    std::error_code ec;
    fs::remove(settings_path, ec);
    fs::create_directories(settings_path / "blocked", ec);
    return fs::is_directory(settings_path / "blocked", ec);
  }));
  bridge.force_h264_switched(false);
  ASSERT_TRUE(spin_until([&] { return !bridge.settings_form()->note().isEmpty(); }));
  bridge.force_h264_switched(true);
  EXPECT_TRUE(bridge.settings_form()->note().isEmpty());
  ASSERT_TRUE(spin_until([&] { return !bridge.settings_form()->note().isEmpty(); }));

  // Opening the editor closes the page.
  bridge.new_host();
  EXPECT_FALSE(bridge.settings_open());
  EXPECT_EQ(program.form().count(), 1);
}

TEST_F(SidebarStores, AnUpdateCheckNobodyAskedForFailsQuietlyAndAnAskedOneShowsTheFailure) {
  Program program(dir.path, credentials);
  auto& updates = *program.state().window->state().updates;
  auto& texts = program.update_texts();
  // This build has no update server: the start-up check fails and leaves nothing to show.
  ASSERT_TRUE(spin_until([&] { return updates.update_state() == velmarquin::app::updates::kIdle; }));
  EXPECT_FALSE(texts.dialog_visible());
  EXPECT_EQ(texts.running_version(), "1.0.107");

  texts.check_for_updates();
  EXPECT_TRUE(texts.dialog_visible());
  ASSERT_TRUE(spin_until([&] { return texts.state() == velmarquin::app::updates::kFailed; }));
  EXPECT_EQ(texts.status_text(), "The check for updates failed");
  EXPECT_FALSE(texts.failure_detail().isEmpty());
  texts.update_download();
  EXPECT_EQ(texts.state(), velmarquin::app::updates::kFailed) << "nothing to download";
  texts.update_dialog_dismissed();
  EXPECT_FALSE(texts.dialog_visible());
}

}  // namespace
