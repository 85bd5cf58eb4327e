/*
 * Loads the main window's markup into a QML engine and gives C++ code access to what it holds.
 * create() either returns a window that is ready to use or the reason it failed, and run() then
 * blocks in the event loop. The accessors look up QML singletons in the engine, so their pointers
 * are valid no longer than the engine. Close events pass through an event filter to the handler
 * set by set_close_handler.
 */
#include "window/shell_window.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlEngine>
#include <QQuickWindow>

#include <QtQml/qqmlextensionplugin.h>

#include <fmt/format.h>

#include "hosts/ui/app_bridge.hpp"
#include "sessions/session_tabs.hpp"
#include "shell/languages.hpp"
#include "shell/texts.hpp"
#include "view/session_picture.hpp"
#include "window/shell_state.hpp"

// The modules are linked statically, so each plugin has to be named here for its QML import to be
// found.
Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ViewPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_WindowPlugin)

namespace ui {

// The window's close request reaches the handler first; the window then closes (hides) as usual.
class CloseFilter final : public QObject {
 public:
  explicit CloseFilter(ShellWindow* shell) : shell_(shell) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) shell_->handle_close_request();
    return QObject::eventFilter(watched, event);
  }

 private:
  // Not owned: the shell owns this filter and removes it from the window in its destructor.
  ShellWindow* shell_;
};

void ShellWindow::handle_close_request() {
  if (close_handler_) close_handler_();
}

ShellWindow::ShellWindow() = default;

ShellWindow::~ShellWindow() {
  // The window and the QML objects go before the receivers they call.
  if (window_ != nullptr) window_->removeEventFilter(close_filter_.get());
  // Reset by hand because engine_ is declared first and would otherwise be destroyed last, after
  // the close filter and the close handler.
  engine_.reset();
}

std::expected<std::shared_ptr<ShellWindow>, std::string> ShellWindow::create() {
  if (QGuiApplication::instance() == nullptr) return std::unexpected(std::string("the UI toolkit is not running"));
  // The constructor is private, so make_shared cannot be used.
  std::shared_ptr<ShellWindow> shell(new ShellWindow());
  // Installed before the markup loads, so that its texts are translated from the start.
  if (auto* app = QCoreApplication::instance()) velmarquin::shell::install_translations(*app);
  shell->engine_ = std::make_unique<QQmlApplicationEngine>();
  // The static QML modules sit at the root of the resources.
  shell->engine_->addImportPath(QStringLiteral("qrc:/"));
  QStringList problems;
  // load() returns nothing, so the reasons for a failure are gathered from the warnings. The
  // lambda refers to the local list and is therefore disconnected right after loading.
  auto collecting = QObject::connect(shell->engine_.get(), &QQmlApplicationEngine::warnings, [&problems](const QList<QQmlError>& errors) {
    for (const auto& e : errors) problems << e.toString();
  });
  shell->engine_->load(QUrl(QStringLiteral("qrc:/velmarquin/Main.qml")));
  QObject::disconnect(collecting);
  const auto roots = shell->engine_->rootObjects();
  if (roots.isEmpty()) {
    return std::unexpected(problems.isEmpty() ? std::string("the main window's markup did not load")
                                              : problems.join("; ").toStdString());
  }
  shell->window_ = qobject_cast<QQuickWindow*>(roots.first());
  if (shell->window_ == nullptr) return std::unexpected(std::string("the main window's root is not a window"));
  // The picture is declared beside the window's panes and lives in the session area's slot for
  // it, which places it at the shown record's rectangle and shows it while that is live.
  shell->picture_ = shell->window_->findChild<velmarquin::view::SessionPicture*>(QStringLiteral("session_picture"));
  auto* area = shell->window_->findChild<QQuickItem*>(QStringLiteral("SessionArea"));
  // The two names differ only in form: "session_picture" is the picture itself, "SessionPicture"
  // the slot it moves into. If either is missing, the picture stays where the markup declared it.
  auto* slot = area != nullptr ? area->findChild<QQuickItem*>(QStringLiteral("SessionPicture")) : nullptr;
  if (shell->picture_ != nullptr && slot != nullptr) shell->picture_->setParentItem(slot);
  shell->close_filter_ = std::make_unique<CloseFilter>(shell.get());
  shell->window_->installEventFilter(shell->close_filter_.get());
  return shell;
}

std::expected<void, std::string> ShellWindow::run() {
  window_->show();
  int status = QCoreApplication::exec();
  // The window may have been destroyed while the loop ran; the QPointer is null then. A status
  // other than zero is returned as an error.
  if (window_ != nullptr) window_->hide();
  if (status != 0) return std::unexpected(fmt::format("the event loop ended with status {}", status));
  return {};
}

velmarquin::view::SessionPicture* ShellWindow::picture() const { return picture_; }

namespace {

// A type that is not registered under this module as version 1.0 has a negative id and gives null,
// as does a missing engine.
template <class T>
T* singleton(QQmlEngine* engine, const char* uri, const char* name) {
  const int type = qmlTypeId(uri, 1, 0, name);
  return engine != nullptr && type >= 0 ? engine->singletonInstance<T*>(type) : nullptr;
}

}  // namespace

velmarquin::app::SessionTabs* ShellWindow::session_tabs() const {
  return singleton<velmarquin::app::SessionTabs>(engine_.get(), "Velmarquin.Sessions", "SessionTabs");
}

velmarquin::shell::UpdateTexts* ShellWindow::update_texts() const {
  return singleton<velmarquin::shell::UpdateTexts>(engine_.get(), "Velmarquin.Shell", "UpdateTexts");
}

velmarquin::app::ShellState* ShellWindow::shell_state() const {
  return singleton<velmarquin::app::ShellState>(engine_.get(), "Velmarquin.Window", "ShellState");
}

velmarquin::app::AppBridge* ShellWindow::bridge() const {
  return singleton<velmarquin::app::AppBridge>(engine_.get(), "Velmarquin.Hosts", "AppBridge");
}

// An invalid QVariant stands for a window that is gone.
QVariant ShellWindow::property(const char* name) const { return window_ != nullptr ? window_->property(name) : QVariant(); }

void ShellWindow::report_title_bar_geometry() {
  if (window_ != nullptr) QMetaObject::invokeMethod(window_, "report_title_bar_geometry");
}

void ShellWindow::set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

}  // namespace ui
