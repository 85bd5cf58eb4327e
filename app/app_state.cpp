/*
 * Keeps the application state in a per-thread slot and builds that state from the services it is
 * given. The slot functions hold the guard only while they move or copy the shared pointer, so
 * work on the state runs with the slot free. Because the slot is thread_local, a thread other than
 * the one that called set_app finds its own, empty slot.
 */
#include "app_state.hpp"

#include "shell_window.hpp"
#include "state/stores.hpp"
#include "sessions/sessions.hpp"

namespace velmarquin::app {
namespace {

// The UI thread's slot; guarded against a nested use, which would be a broken invariant.
struct AppSlot {
  AppRef app;
  bool busy = false;
};
thread_local AppSlot t_slot;

class SlotUse {
 public:
  SlotUse() {
    if (t_slot.busy) ::logging::panic_at("nested use of the application slot");
    t_slot.busy = true;
  }
  ~SlotUse() { t_slot.busy = false; }
  SlotUse(const SlotUse&) = delete;
  SlotUse& operator=(const SlotUse&) = delete;
};

}  // namespace

void set_app(AppRef app) {
  AppRef previous;
  {
    SlotUse use;
    previous = std::exchange(t_slot.app, std::move(app));
  }
  // Released outside the slot: its destructors may use it.
}

AppRef take_app() {
  SlotUse use;
  return std::exchange(t_slot.app, nullptr);
}

AppRef current_app() {
  SlotUse use;
  // The copy keeps the state alive for the caller even if the slot is emptied meanwhile.
  return t_slot.app;
}

void close_all_sessions(AppState& state) {
  if (state.sessions) state.sessions->close_all();
  if (state.stores) state.stores->stop_discovery();
}

std::expected<AppRef, std::string> build_app_state(const std::shared_ptr<ui::ShellWindow>& window,
                                                   std::shared_ptr<stores::Stores> stores,
                                                   std::shared_ptr<runtime::Runtime> runtime,
                                                   std::filesystem::path data_dir, std::shared_ptr<gpu::GpuContext> gpu,
                                                   const shell_settings::ShellSettings& shell) {
  // Without a window only these start values are skipped; the state is still built.
  if (window) {
    window->set_property("sidebar_open", shell.sidebar_open);
    window->set_property("sidebar_width", static_cast<double>(shell.sidebar_width));
    window->set_property("sidebar_min_width", static_cast<double>(shell_settings::kMinSidebarWidth));
    window->set_property("sidebar_max_width", static_cast<double>(shell_settings::kMaxSidebarWidth));
    window->set_property("is_macos", false);
    window->set_property("custom_title_bar", true);
    // The window asks for its shell state through this callback; its handler comes with the
    // window's own code.
    window->callbacks().handlers().window_shell_request = [] {};
  }
  auto app = std::make_shared<AppState>();
  app->sessions = std::make_shared<Sessions>(runtime);
  app->hosts = std::make_shared<Hosts>(runtime, stores, app->sessions);
  // Moved only now, since Sessions and Hosts above still needed the runtime.
  app->runtime = std::move(runtime);
  app->data_dir = std::move(data_dir);
  app->window = WindowRef(window);
  app->stores = std::move(stores);
  app->gpu = std::move(gpu);
  // Written without the mutex: no other thread can know this new object yet.
  app->shell->value = shell;
  return app;
}

}  // namespace velmarquin::app
