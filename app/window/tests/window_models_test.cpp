// The refresh and the window handlers against the real main window on the offscreen platform:
// the tab rows, the shown tab's record and the window's own states.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <limits>
#include <thread>
#include <vector>

#include <QSignalSpy>

#include "fake_session.hpp"
#include "log_capture.hpp"
#include "qt_app.hpp"
#include "session_handlers.hpp"
#include "session_refresh.hpp"
#include "shell/texts.hpp"
#include "sessions/session_tabs.hpp"
#include "sessions/sessions.hpp"
#include "tab_session.hpp"
#include "velmarquin/app/session_view.hpp"
#include "window/main_window.hpp"
#include "window/shell_state.hpp"
#include "window/shell_window.hpp"
#include "window_handlers.hpp"
#include "window_state.hpp"

namespace {

using namespace velmarquin;
using namespace velmarquin::app;
using session_core::SessionPhase;

// Loads the real markup and joins it to a real MainWindow and Sessions, so a test can act at one
// end and look at the other. The runtime is null, so sidebar changes are not written to disk.
class WindowModels : public ::testing::Test {
 protected:
  // ShellWindow::create() fails without a running Qt application, so this comes before the first
  // test.
  static void SetUpTestSuite() { ensure_qt_application(); }
  void SetUp() override {
    auto created = ui::ShellWindow::create();
    ASSERT_TRUE(created) << created.error();
    window = *created;
    main = std::make_unique<MainWindow>(window, nullptr, "/nonexistent", shell_settings::ShellSettings{});
    main->attach(app, [] { return false; });
    main->install([] {});
  }
  // MainWindow goes first and gives up its share of the sessions; the sessions go next, while the
  // window whose models they fill still exists.
  void TearDown() override {
    main.reset();
    app.reset();
    window.reset();
  }
  QAbstractItemModel* tabs() const {
    // Read through the window's property, so the tests see the model that the markup sees.
    return qobject_cast<QAbstractItemModel*>(window->property("session_tabs").value<QObject*>());
  }
  // Finds the role by its name. A misspelt name is not reported: key() then gives 0, which is
  // another role.
  QVariant cell(int row, const char* role) const {
    auto* model = tabs();
    return model->data(model->index(row, 0), model->roleNames().key(role));
  }

  SessionsState& sessions() { return app->state(); }
  SessionTabs& face() { return *window->session_tabs(); }
  SessionViewState* shown_state() const { return window->property("session_view").value<SessionViewState*>(); }
  const SessionViewFields& shown_record() const { return shown_state()->fields(); }
  // Raises one of the window's own signals, as its markup does.
  void raise(const char* signal) { QMetaObject::invokeMethod(window->window(), signal); }

  std::shared_ptr<ui::ShellWindow> window;
  std::shared_ptr<Sessions> app = std::make_shared<Sessions>(nullptr);
  std::unique_ptr<MainWindow> main;
};

TEST_F(WindowModels, TheWindowShowsEachTabsRecordAndTheShownOne) {
  FakeSession first = FakeSession::make();
  FakeSession second = FakeSession::make();
  // The borrow ends with the statement, before the refresh below needs the tabs itself.
  sessions().tabs.borrow_mut()->push_back(first.tab(1, "First"));
  sessions().tabs.borrow_mut()->push_back(second.tab(2, "Second"));
  // As connecting does: the new tab's row, then the tab shown.
  refresh_ui_models(sessions(), 0);
  show_tab(sessions(), true, 1);
  ASSERT_NE(tabs(), nullptr);
  EXPECT_EQ(tabs()->rowCount(), 2);
  EXPECT_EQ(window->property("active_tab").toInt(), 1);
  EXPECT_EQ(shown_record().title, "Second");
  EXPECT_EQ(cell(0, "title").toString(), "First") << "the hidden tab has its row too";

  // Resets are counted apart from changes: the rows should be updated in place, since a reset
  // makes a view build all its rows anew.
  int resets = 0;
  int changes = 0;
  QObject::connect(tabs(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(tabs(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
  session_core::SessionSnapshot s;
  s.phase = SessionPhase::Connected;
  s.width = 640;
  s.height = 480;
  // Addresses the tab by its id, 2, which is row 1 in the model and also the shown tab, so the row
  // and the shown record both have to follow.
  second.publish(sessions(), 2, s);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(cell(1, "connection_status").toInt(), 1);
  EXPECT_TRUE(cell(1, "connected").toBool());
  EXPECT_TRUE(shown_record().connected);
  EXPECT_EQ(shown_state()->statistics()->kind(), 2);
  // The spies are made after the first publish, so they count only what the identical second one
  // causes.
  QSignalSpy shown_view(&face(), &SessionTabs::session_view_changed);
  QSignalSpy statistics(shown_state()->statistics(), &velmarquin::shell::SessionStatisticsState::figures_changed);
  second.publish(sessions(), 2, s);
  EXPECT_EQ(changes, 1) << "an unchanged state writes nothing";
  EXPECT_EQ(shown_view.count(), 0) << "nor the shown record";
  EXPECT_EQ(statistics.count(), 0) << "nor the statistics";

  // The window's signals reach the sessions once each.
  QMetaObject::invokeMethod(window->window(), "tab_selected", Q_ARG(int, -1));
  EXPECT_EQ(window->property("active_tab").toInt(), -1);
  EXPECT_EQ(shown_record(), SessionViewFields()) << "no tab shown: the all-empty record";
  EXPECT_EQ(shown_state()->statistics()->kind(), 0);

  QMetaObject::invokeMethod(window->window(), "tab_close_requested", Q_ARG(int, 0));
  // Row 0 was "First", so the other tab moves up into its place. This happens while no tab is
  // shown.
  EXPECT_EQ(tabs()->rowCount(), 1);
  EXPECT_EQ(cell(0, "title").toString(), "Second");
  QMetaObject::invokeMethod(window->window(), "session_close_requested", Q_ARG(int, 0));
  EXPECT_EQ(tabs()->rowCount(), 0);
  // Both rows were removed singly, without rebuilding the model.
  EXPECT_EQ(resets, 0);
}

// The pointer over the picture belongs to the session until the update card covers it, and from
// the moment the card opens, not from the window's next change of layout.
TEST_F(WindowModels, TheUpdateCardTakesThePointerFromTheSessionAtOnce) {
  // Stands in for the session's end of the input and counts the pointer moves that get through.
  struct Moves final : session_core::input::InputSink {
    session_core::input::InputResult move_pointer(const session_core::input::PointerMove&) override {
      ++count;
      return {};
    }
    session_core::input::InputResult send(const session_core::input::InputEvent&) override { return {}; }
    int count = 0;
  };
  FakeSession fake = FakeSession::make();
  auto moves = std::make_shared<Moves>();
  fake.parts.input->attach(moves);
  sessions().tabs.borrow_mut()->push_back(fake.tab(1, "Shown"));
  refresh_ui_models(sessions(), 0);
  show_tab(sessions(), true, 0);
  // The area shows the picture once the record says it is live.
  session_core::SessionSnapshot s;
  // Without a connected state and a size the record is not live and the picture is not shown, so
  // the pointer would have nothing to reach.
  s.phase = SessionPhase::Connected;
  s.width = 640;
  s.height = 480;
  fake.publish(sessions(), 1, s);
  ASSERT_TRUE(shown_record().live);
  auto* picture = window->window()->findChild<QQuickItem*>(QStringLiteral("session_picture"));
  ASSERT_NE(picture, nullptr);
  auto* area = window->window()->findChild<QQuickItem*>(QStringLiteral("SessionArea"));
  const SessionViewFields record = shown_record();
  EXPECT_EQ(QRectF(picture->mapToItem(area, QPointF(0, 0)), picture->size()),
            QRectF(record.picture_x, record.picture_y, record.picture_width, record.picture_height))
      << "the picture lies at the record's rectangle";
  // Sends a move to the middle of the picture, shifted by dx, so that the second move goes to a
  // different point from the first. sendEvent delivers it before returning, so the count can be
  // read at once.
  auto move_to = [&](double dx) {
    const QPointF at = picture->mapToScene(QPointF(picture->width() / 2 + dx, picture->height() / 2));
    QMouseEvent event(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->window(), &event);
  };
  move_to(0);
  ASSERT_EQ(moves->count, 1) << "the picture takes the pointer";

  // Installs the update handlers, which have to be there before the check that opens the dialog.
  main->start_updates("1.0.0", [](std::function<void()>) {});
  window->update_texts()->check_for_updates();
  ASSERT_TRUE(window->update_texts()->dialog_visible());
  // No events are processed between the opening of the dialog and this move, so a late update of
  // the overlays would let the move through and raise the count to 2.
  move_to(10);
  EXPECT_EQ(moves->count, 1) << "the card covers the picture";
}

TEST_F(WindowModels, FullScreenTogglesAndTheWindowStateIsWrittenOnChange) {
  LogCapture log;
  // Compared as a whole, so a toggle that lost some other state bit would fail as well.
  const auto before = window->window()->windowStates();
  raise("full_screen_requested");
  EXPECT_TRUE(log->has("DEBUG velmarquin::app: full screen requested full_screen=true"));
  EXPECT_NE(window->window()->windowStates(), before);
  raise("full_screen_requested");
  EXPECT_EQ(window->window()->windowStates(), before) << "two requests return to the first state";

  // The second call brings the same value and must return before it logs, hence the single line
  // counted below.
  main->window_state(true);
  main->window_state(true);
  EXPECT_TRUE(window->property("full_screen").toBool());
  EXPECT_EQ(std::count_if(log->lines.begin(), log->lines.end(),
                          [](const std::string& l) { return l.starts_with("DEBUG velmarquin::app: window "); }),
            1);
}

TEST_F(WindowModels, TheLayoutReachesTheWindowStateAndTheStateReachesTheWindow) {
  auto* state = window->shell_state();
  ASSERT_NE(state, nullptr);
  auto* shown = window->window();
  auto window_area = [&] {
    return QRectF(shown->property("session_area_x").toDouble(), shown->property("session_area_y").toDouble(),
                  shown->property("session_area_width").toDouble(), shown->property("session_area_height").toDouble());
  };
  // Each entry pairs the state's area with the window's at the moment of the signal. A signal sent
  // before both agree shows up as an unequal pair, even if the final values match.
  std::vector<std::pair<QRectF, QRectF>> heard;
  // The state outlives this test's locals. The probe is declared after the list and so destroyed
  // before it, which ends the connection before the list is gone.
  auto probe = std::make_unique<QObject>();
  QObject::connect(state, &ShellState::session_area_changed, probe.get(),
                   [&] { heard.emplace_back(state->session_area(), window_area()); });
  shown->resize(1000, 640);
  QCoreApplication::processEvents();
  ASSERT_FALSE(heard.empty());
  for (const auto& [in_state, in_window] : heard) EXPECT_EQ(in_state, in_window) << "each change is the window's own";
  // The sidebar takes 305 of the 1000 in width and the caption 34 of the 640 in height, leaving
  // 695 by 606.
  EXPECT_EQ(state->session_area(), QRectF(305, 34, 695, 606)) << "the sidebar and the caption come first";

  state->set_sidebar_open(false);
  EXPECT_FALSE(shown->property("sidebar_open").toBool()) << "what the program sets reaches the window";
  // Closing the sidebar gives its 305 back to the area; the caption's 34 stay. No events are
  // processed first, so the bindings have to act at once.
  EXPECT_EQ(state->session_area(), QRectF(0, 34, 1000, 606));
}

// Widths are held between 230 and 560, and one in between is kept exactly. NaN and infinity are
// not clamped but replaced by 300, so infinity does not become 560.
TEST_F(WindowModels, TheSidebarWidthIsKeptWithinItsLimits) {
  const std::vector<std::pair<float, float>> cases = {
      {100.0F, 230.0F}, {1000.0F, 560.0F}, {412.5F, 412.5F}, {std::numeric_limits<float>::quiet_NaN(), 300.0F},
      {std::numeric_limits<float>::infinity(), 300.0F}};
  for (const auto& [dragged, stored] : cases) {
    main->sidebar_changed(true, dragged);
    EXPECT_EQ(main->shell_settings().sidebar_width, stored) << dragged;
  }
}

TEST(WindowRefs, OnlyTheThreadThatMadeTheHandleUpgradesIt) {
  // Not a real window: a single char stands behind the pointer, which is only compared and must
  // never be used as a ShellWindow. The deleter frees it as the char it is.
  auto window = std::shared_ptr<ui::ShellWindow>(reinterpret_cast<ui::ShellWindow*>(new char), [](ui::ShellWindow* p) {
    delete reinterpret_cast<char*>(p);
  });
  WindowRef ref(window);
  EXPECT_EQ(ref.upgrade(), window);
  // Joined at once, because the lambda refers to the local handle.
  std::thread([&] { EXPECT_EQ(ref.upgrade(), nullptr); }).join();
  window.reset();
  EXPECT_EQ(ref.upgrade(), nullptr) << "nor once the window is gone";
}

TEST(Overlays, ThePartsOverThePictureInPhysicalPixels) {
  OverlayInputs in;
  in.scale = 1.5;
  in.area_x = 305;
  in.area_y = 34;
  in.width = 1280;
  in.height = 800;
  in.viewport = session_core::view::LogicalRect{10, 20, 100, 40};
  in.view_area = session_core::view::LogicalRect{0, 600, 400, 120};
  // The height is given while the caption is still hidden, so the check below shows that a height
  // alone does not make it an overlay.
  in.caption_height = 34;
  auto at = [](const velmarquin::input::OverlayRect& r) { return std::array{r.present ? 1.0 : 0.0, r.x, r.y, r.width, r.height}; };
  auto overlays = overlay_rects(in);
  // (305 + 10) * 1.5 is 472.5 and (34 + 20) * 1.5 is 81; the size is only scaled.
  EXPECT_EQ(at(overlays[0]), (std::array{1.0, 472.5, 81.0, 150.0, 60.0})) << "the toolbar, moved by the area's origin";
  EXPECT_FALSE(overlays[1].present || overlays[2].present || overlays[3].present || overlays[4].present)
      << "no caption, no transfer rows, no page, no popup";
  in.caption_revealed = true;
  in.transfers_shown = true;
  in.page_open = true;
  overlays = overlay_rects(in);
  EXPECT_EQ(at(overlays[1]), (std::array{1.0, 0.0, 0.0, 1920.0, 51.0}));
  // 305 * 1.5 is 457.5 and (34 + 600) * 1.5 is 951: this panel is placed in the area too, while
  // the caption and the page start at the window's corner.
  EXPECT_EQ(at(overlays[2]), (std::array{1.0, 457.5, 951.0, 600.0, 180.0}));
  EXPECT_EQ(at(overlays[3]), (std::array{1.0, 0.0, 0.0, 1920.0, 1200.0})) << "a page covers the whole window";
  // transfers_shown is still true here, so the missing rectangle alone has to suffice.
  in.view_area.reset();
  EXPECT_FALSE(overlay_rects(in)[2].present) << "a panel the view has not placed covers nothing";
}

TEST_F(WindowModels, AutofitAsksOncePerSettledSizeAndAgainWhenTheQueueWasFull) {
  FakeSession fake = FakeSession::make();
  // Both tabs come from one fake and share its command queue, so a request wrongly made for the
  // second tab would be counted too.
  sessions().tabs.borrow_mut()->push_back(fake.tab(1, "Fitted"));
  sessions().tabs.borrow_mut()->push_back(fake.tab(2, "Fixed"));
  (*sessions().tabs.borrow_mut())[0].autofit = true;
  const SessionArea area = read_session_area(sessions());
  ASSERT_GT(area.rect.width, 200);
  // The size is worked out from the real area rather than written down, so the test holds for
  // whatever size the window starts with.
  const auto expected = autofit_size(physical_length(area.rect.width, area.scale), physical_length(area.rect.height, area.scale));

  // Fills the queue until it refuses a command, so that the first timer call cannot send its
  // request.
  while (fake.parts.commands.try_send(vnc_engine::session::Command(vnc_engine::session::command::RequestFullUpdate{}))) {
  }
  on_autofit_timer(sessions());
  // A size remembered here would make the next timer call believe it had already asked, and the
  // request would never be sent.
  EXPECT_FALSE((*sessions().tabs.borrow())[0].fit_request) << "nothing is kept of a request the queue did not take";
  // Empties the queue, so that what is read later comes only from the two calls below.
  fake.commands();

  on_autofit_timer(sessions());
  // The size has not changed since the call before, so this one must send nothing.
  on_autofit_timer(sessions());
  const auto sent = fake.commands();
  ASSERT_EQ(sent.size(), 1u) << "one request per size, none for the tab that does not follow the view";
  const auto& request = std::get<vnc_engine::session::command::RequestDesktopSize>(sent[0]);
  EXPECT_EQ(request.width, expected.width);
  EXPECT_EQ(request.height, expected.height);
  EXPECT_EQ(request.width % 2, 0u);
  EXPECT_EQ(request.scale, 100);
}

}  // namespace
