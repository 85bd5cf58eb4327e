#include "wiring.hpp"

#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <utility>
#include <vector>

#include "hosts/hosts.hpp"
#include "log_setup.hpp"
#include "sessions/sessions.hpp"
#include "state/stores.hpp"
#include "version.hpp"
#include "window/main_window.hpp"
#include "window/shell_window.hpp"

namespace velmarquin::app {
namespace {

// A window that never draws (hidden, or a platform without frames) holds nothing back longer.
constexpr std::chrono::milliseconds kFirstFrameWait{2000};

// Calls what it is given once the window's first frame is on the screen. The automatic
// connection waits for it, so that the window's own start (its scene graph, shaders and buffers)
// does not compete with the session's first updates, which it could not show before anyway.
std::function<void(std::function<void()>)> after_first_frame(QQuickWindow* window) {
  struct Waiting {
    bool shown = false;
    std::vector<std::function<void()>> calls;
  };
  auto waiting = std::make_shared<Waiting>();
  auto release = [waiting] {
    waiting->shown = true;
    for (auto& call : std::exchange(waiting->calls, {})) call();
  };
  auto swapped = std::make_shared<QMetaObject::Connection>();
  // frameSwapped comes from the render thread; the call runs on the window's.
  *swapped = QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [release, swapped] {
        QObject::disconnect(*swapped);
        release();
      },
      Qt::QueuedConnection);
  QTimer::singleShot(kFirstFrameWait, window, release);
  return [waiting](std::function<void()> call) {
    if (waiting->shown) {
      call();
    } else {
      waiting->calls.push_back(std::move(call));
    }
  };
}

}  // namespace

App::App() = default;
App::~App() = default;

void close_all_sessions(App& app, std::function<void()> ended) {
  if (app.stores) app.stores->stop_discovery();
  if (app.sessions) app.sessions->close_all(std::move(ended));
  else if (ended) ended();
}

std::shared_ptr<App> wire_app(const std::shared_ptr<ui::ShellWindow>& window, std::shared_ptr<stores::Stores> stores,
                              std::shared_ptr<runtime::Runtime> runtime, std::filesystem::path data_dir,
                              const shell_settings::ShellSettings& shell) {
  auto app = std::make_shared<App>();
  app->stores = stores;
  app->sessions = std::make_shared<Sessions>(runtime);
  app->sessions->set_pictures_on_cpu(QQuickWindow::sceneGraphBackend() == QStringLiteral("software"));
  app->hosts = std::make_shared<Hosts>(runtime, std::move(stores), app->sessions);
  app->window = std::make_unique<MainWindow>(window, runtime, std::move(data_dir), shell);
  const std::weak_ptr<App> owner = app;
  auto close_all = [owner] {
    if (auto alive = owner.lock()) close_all_sessions(*alive);
  };

  // The host list follows the tabs; a tab reopens through the hosts, as it was opened.
  const std::weak_ptr<Hosts> hosts = app->hosts;
  app->sessions->set_hooks(
      {.tabs_changed = [hosts] {
         if (auto alive = hosts.lock()) alive->refresh_rows();
       },
       .reopen = [hosts](const sidebar::HostTarget& target, std::uint64_t tab_id, bool environment_sign_in) {
         if (auto alive = hosts.lock()) alive->reopen(target, tab_id, environment_sign_in);
       }});
  if (window) app->hosts->attach(window->bridge());
  app->hosts->set_verbose_logging_hook([](bool verbose) { logging::set_log_level(verbose); });

  app->window->start_updates(kVersion, [owner](std::function<void()> ended) {
    if (auto alive = owner.lock()) close_all_sessions(*alive, std::move(ended));
  });
  app->window->attach(app->sessions, [hosts] {
    auto alive = hosts.lock();
    return alive && alive->page_open();
  });
  app->window->install(close_all);

  if (window && window->window() != nullptr) app->hosts->set_automatic_connection_gate(after_first_frame(window->window()));
  app->hosts->start_loading();
  return app;
}

}  // namespace velmarquin::app
