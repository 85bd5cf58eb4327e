#include "startup.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "connection_store/settings.hpp"
#include "discovery_sources.hpp"
#include "gfx/renderer_record.hpp"
#include "hosts/hosts.hpp"
#include "log_setup.hpp"
#include "logging/log.hpp"
#include "logging/panic_hook.hpp"
#include "native_window_hook.hpp"
#include "shell/texts.hpp"
#include "state/folders.hpp"
#include "state/runtime_host.hpp"
#include "state/shell_settings.hpp"
#include "state/stores.hpp"
#include "state/ui_thread.hpp"
#include "testing/test_hooks.hpp"
#include "window/main_window.hpp"
#include "view/session_picture.hpp"
#include "window/shell_window.hpp"
#include "wiring.hpp"

namespace velmarquin {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "velmarquin";

// Qt parses the arguments it is given; the program takes none, so it gets none of the real ones.
int g_argc = 1;
char g_arg0[] = "velmarquin";
char* g_argv[] = {g_arg0, nullptr};

// What a fatal message from Qt means depends on when it comes: while the toolkit starts it is a
// start-up failure (no display, no platform plugin); while the message box starts there is
// nothing left to show.
enum class ToolkitPhase { Other, Starting, FatalBox };
std::atomic<ToolkitPhase> g_phase{ToolkitPhase::Other};
std::string g_last_platform_warning;                  // main thread, while starting
std::function<void(const std::string&)> g_stop_now;  // main thread, while starting

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  ::logging::Level level = ::logging::Level::Info;
  switch (type) {
    case QtDebugMsg: level = ::logging::Level::Debug; break;
    case QtInfoMsg: level = ::logging::Level::Info; break;
    case QtWarningMsg: level = ::logging::Level::Warn; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = ::logging::Level::Error; break;
  }
  std::string text = message.toStdString();
  std::string target = qt_log_target(context.category);
  ::logging::log(level, target, text);
  if (type == QtWarningMsg && g_phase == ToolkitPhase::Starting && target.starts_with("qt::qpa")) g_last_platform_warning = text;
  if (type != QtFatalMsg) return;

  if (g_phase == ToolkitPhase::Starting && g_stop_now) {
    std::string reason = !g_last_platform_warning.empty() ? g_last_platform_warning : text.substr(0, text.find('\n'));
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\n')) reason.pop_back();
    g_stop_now(fmt::format("the UI toolkit could not start: {}", reason));
    ::logging::flush();
    std::_Exit(1);
  }
  if (g_phase == ToolkitPhase::FatalBox) {
    ::logging::warn(kTarget, fmt::format("the message box could not be shown: {}", text.substr(0, text.find('\n'))));
    ::logging::flush();
    std::_Exit(1);
  }
  ::logging::log_panic(text, fmt::format("{}:{}", context.file != nullptr ? context.file : "unknown", context.line));
  ::logging::flush();
}

// Everything start-up builds, released newest first on a stop. Logging stays; so does the Qt
// application object, which the message box needs.
struct Built {
  fs::path data_dir;
  std::shared_ptr<stores::Stores> stores;
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<gpu::GpuContext> gpu;
  std::shared_ptr<ui::ShellWindow> window;
  std::unique_ptr<app::NativeWindowHook> hook;
  std::shared_ptr<app::App> app;

  void release() {
    app.reset();
    hook.reset();
    window.reset();
    gpu.reset();
    if (runtime) app::shutdown_runtime(*runtime, std::chrono::seconds(2));
    runtime.reset();
    stores.reset();
    data_dir.clear();
  }
};

int stop(Built& built, const std::string& text) {
  built.release();
  ::logging::error(kTarget, text);
  app::show_fatal_error(text);
  return 1;
}

// A second reference to the GPU objects for the rest of the process, whatever is released earlier.
void keep_gpu_handles(const std::shared_ptr<gpu::GpuContext>& gpu) {
  static auto* handles = new std::shared_ptr<gpu::GpuContext>();
  if (!*handles) *handles = gpu;
}

// Without a session bus, the first question on one (Qt's accessibility bridge asks while the
// window is built) has libdbus or GLib start a private bus with dbus-launch: a wait and extra
// processes at every start, for a bus that outlives the program and that no desktop service is
// on. An address of no transport makes every such question fail at once, here and in children.
void keep_from_launching_a_session_bus() {
  if (!session_bus_reachable(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR")))
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// VELMARQUIN_RENDERER, read once at the edge; a value it does not name is said and ignored.
std::optional<gpu::Renderer> forced_renderer() {
  const char* value = std::getenv("VELMARQUIN_RENDERER");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto parsed = gpu::parse_renderer(value);
  if (!parsed) ::logging::warn(kTarget, "VELMARQUIN_RENDERER is neither gl nor software; ignored", {{"value", value}});
  return parsed;
}

// The adapter record of this start: where it lives, what it must match and what it allows.
struct AdapterRecordUse {
  fs::path path;
  std::optional<gpu::RendererKeys> keys;
  std::optional<std::string> text;
  gpu::AdapterPlan plan;
};

AdapterRecordUse plan_adapter_record(std::optional<gpu::Renderer> forced, bool fault_forced) {
  AdapterRecordUse use;
  if (forced || fault_forced) return use;
  auto cache = folders::cache_directory();
  if (!cache) {
    ::logging::warn(kTarget, fmt::format("the cache folder is unavailable: {}", cache.error()));
    return use;
  }
  use.path = gpu::record_path(*cache);
  use.keys = gpu::current_renderer_keys(kVersion, qVersion());
  if (use.keys) use.text = gpu::read_record(use.path);
  use.plan = gpu::plan_adapter(use.text, use.keys, forced, fault_forced);
  return use;
}

// Rewritten only when the reading or its keys changed: most starts write nothing.
void keep_adapter_record(const AdapterRecordUse& use, const gpu::AdapterInfo& adapter) {
  if (!use.plan.write_record || !use.keys) return;
  const auto text = gpu::format_record(*use.keys, {adapter.name, adapter.vendor, adapter.version});
  if (use.text == text) return;
  if (auto failed = gpu::write_record(use.path, text))
    ::logging::warn(kTarget, "the GPU adapter record could not be written", {{"path", use.path.string()}, {"error", *failed}});
}

}  // namespace

bool session_bus_reachable(const char* bus_address, const char* runtime_dir) {
  if (bus_address != nullptr && *bus_address != '\0') return true;
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  std::error_code error;
  return fs::exists(fs::path(runtime_dir) / "bus", error);
}

std::string qt_log_target(const char* category) {
  std::string_view c = category != nullptr ? category : "default";
  if (c == "default") return "qt";
  std::string out;
  for (char ch : c) {
    if (ch == '.') {
      out += "::";
    } else {
      out.push_back(ch);
    }
  }
  return out.starts_with("qt::") ? out : "qt::" + out;
}

std::string describe_window_failure(std::string_view reason, const gpu::AdapterInfo& adapter) {
  if (adapter.device_type == gpu::DeviceType::Cpu) {
    ::logging::error(kTarget, fmt::format("the window could not be built: {}", reason));
    return fmt::format("Velmarquin needs {}. This computer offers only the software one ({}).",
                       "an OpenGL 3.3 graphics adapter", adapter.name);
  }
  return fmt::format("the window could not be built: {}", reason);
}

std::string_view usage_text() {
  return R"(Usage: velmarquin [--help]

Opens the Velmarquin window: a sidebar of hosts, session tabs and the live picture of the shown
session. It needs a desktop session (DISPLAY or WAYLAND_DISPLAY); without one, start a virtual
display first, for example "Xvfb :1 &" and then DISPLAY=:1.

Environment variables:
  RFB_PHASE1_AUTOCONNECT=host:port  connect to this host at start ("rdp://" and the rest: by RDP)
  RFB_VNC_PASSWORD                  the VNC password for that host and its reconnects, never for
                                    an address typed into the sidebar
  RFB_APPLE_USERNAME, RFB_APPLE_PASSWORD
                                    an Apple account for that host, in the same way
  RFB_NO_GFX                        RDP sessions do not offer the Graphics Pipeline: the host
                                    sends plain bitmaps
  VELMARQUIN_RENDERER=gl|software   draw the window through OpenGL or on the CPU, whatever the
                                    graphics adapter; by default on the CPU only where OpenGL is
                                    itself a software rasteriser
  VELMARQUIN_LOG                    the log filter, for example info,vnc_engine::session=debug
  VELMARQUIN_COLOR_SCHEME           light or dark, overriding the desktop's colour scheme
  XDG_CONFIG_HOME, XDG_STATE_HOME   where data (Velmarquin/) and logs (Velmarquin/logs/) live;
                                    default ~/.config and ~/.local/state
  XDG_CACHE_HOME                    where the GPU adapter of an earlier start is kept
                                    (Velmarquin/gpu-adapter); default ~/.cache
)";
}

bool asks_for_usage(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

int run_main() {
  // 1-2. Logging, and the first event.
  logging::init_logging();
  qInstallMessageHandler(on_qt_message);
#ifdef NDEBUG
  constexpr bool kDebugBuild = false;
#else
  constexpr bool kDebugBuild = true;
#endif
  ::logging::info(kTarget, "Velmarquin starting",
                  {{"version", kVersion}, {"os", "linux"}, {"arch", "x86_64"}, {"debug", kDebugBuild}});

  Built built;

  // 3. Data folder.
  if (auto data = folders::data_directory()) {
    built.data_dir = *data;
  } else {
    ::logging::error(kTarget, fmt::format("the application data directory is unavailable: {}", data.error()));
    built.data_dir = folders::fallback_data_directory();
    if (auto ok = folders::ensure_private_folder(built.data_dir); !ok) return stop(built, ok.error());
  }

  // A profile an older version made may be open to others: close it before anything is read.
  std::size_t tightened = folders::tighten_private_tree(built.data_dir);

  // 4-5. Log file.
  auto log_folder = shell_settings::log_directory();
  if (log_folder) tightened += folders::tighten_private_tree(log_folder->parent_path());
  std::expected<void, std::string> attached =
      log_folder ? logging::attach_file_sink(*log_folder) : std::unexpected(log_folder.error());
  if (attached) {
    ::logging::info(kTarget, "logging to file", {{"directory", log_folder->string()}});
  } else {
    ::logging::warn(kTarget, fmt::format("the log file could not be opened: {}", attached.error()));
  }
  ::logging::info(kTarget, "data directory", {{"directory", built.data_dir.string()}});
  if (tightened > 0) ::logging::info(kTarget, "private modes restored", {{"entries", tightened}});

  // 6-7. Stores, then the stored verbose choice.
  auto stores = stores::open(built.data_dir, [] { return connection_store::credentials::keyring_store(); });
  if (!stores) return stop(built, stores.error());
  built.stores = *stores;
  logging::set_log_level(connection_store::load_settings(built.stores->settings).settings.verbose_logging);

  // 8. Runtime.
  auto runtime = app::start_runtime();
  if (!runtime) return stop(built, fmt::format("the async runtime could not start: {}", runtime.error()));
  built.runtime = *runtime;
  built.stores->discovery_sources = app::discovery_back_ends(built.runtime);

  // 9. The toolkit comes up on OpenGL first: the GPU probe needs its application object, and
  // Qt Quick's contexts must share objects with ours. A start that reuses an earlier start's CPU
  // decision opens no OpenGL at all, so Qt is not asked for a shared context either.
  if (QCoreApplication::instance() != nullptr)
    return stop(built, "the UI toolkit already has a platform: an application object exists");
  keep_from_launching_a_session_bus();
  const auto forced = forced_renderer();
  const auto fault = test_hooks::forced_gpu_fault();
  const AdapterRecordUse record = plan_adapter_record(forced, fault.has_value());
  if (record.plan.reused) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  } else {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  g_stop_now = [&built](const std::string& text) {
    built.release();
    ::logging::error(kTarget, text);
  };
  g_phase = ToolkitPhase::Starting;
  auto toolkit = std::make_unique<QApplication>(g_argc, g_argv);
  g_phase = ToolkitPhase::Other;
  g_stop_now = nullptr;
  QCoreApplication::setApplicationName("Velmarquin");
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(kVersion.data(), static_cast<int>(kVersion.size())));

  gpu::AdapterInfo adapter;
  gpu::RendererDecision decision;
  // The record was made under X; a toolkit that chose another platform reads OpenGL after all.
  const bool reused = record.plan.reused && QGuiApplication::platformName() == QStringLiteral("xcb");
  if (reused) {
    const auto& reading = *record.plan.reused;
    decision = gpu::decide_renderer(reading.renderer, std::nullopt);
    adapter = {reading.renderer, reading.vendor, reading.version, decision.kind};
    gpu::log_decision(adapter.name, gpu::kBackend, adapter.version, decision, true);
  } else {
    auto gpu = gpu::init_gpu(fault, forced);
    if (!gpu) return stop(built, gpu.error());
    built.gpu = *gpu;
    keep_gpu_handles(built.gpu);
    adapter = built.gpu->adapter();
    decision = built.gpu->decision();
    keep_adapter_record(record, adapter);
  }

  // 10. The toolkit draws on the same device: Qt Quick on OpenGL, sharing with our context; where
  // that device is a rasteriser on the CPU, Qt Quick's software adaptation draws instead, chosen
  // before any window exists.
  const bool software = decision.renderer == gpu::Renderer::Software;
  QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
  // Qt names the software adaptation as a scene graph back end, not as a graphics API.
  const bool drawn_as_decided = software ? QQuickWindow::sceneGraphBackend() == QStringLiteral("software")
                                         : QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
  if (!drawn_as_decided)
    return stop(built, fmt::format("the UI toolkit could not start on the GPU device: Qt Quick is not using {}",
                                   software ? "its software adaptation" : "OpenGL"));
  app::install_ui_proxy();

  // 11. Main window.
  auto window = ui::ShellWindow::create();
  if (!window) {
    std::string text = describe_window_failure(window.error(), adapter);
    app::remove_ui_proxy();
    return stop(built, text);
  }
  built.window = *window;
  if (auto refused = test_hooks::failing_picture_size(); refused && built.window->picture() != nullptr) {
    built.window->picture()->set_picture_textures(
        [refused = *refused, textures = view::window_picture_textures()](QQuickWindow& window, const QImage& pixels) {
          const bool refuse = static_cast<std::uint32_t>(pixels.width()) == refused.first &&
                              static_cast<std::uint32_t>(pixels.height()) == refused.second;
          return refuse ? nullptr : textures(window, pixels);
        });
  }
  // The hook reaches the window's handlers once the wiring made them.
  built.hook = std::make_unique<app::NativeWindowHook>(app::NativeWindowHook::Handlers{
      nullptr,
      [&built](bool full_screen) {
        if (built.app) built.app->window->window_state(full_screen);
      },
      [&built](QWindow& window, QEvent& event) { return !built.app || built.app->window->window_event(window, event); }});
  built.window->window()->installEventFilter(built.hook.get());

  // 12-14. Shell settings, the features, wiring; then the test hooks, inert unless asked for.
  auto shell = shell_settings::load_shell_settings(built.data_dir);
  built.app = app::wire_app(built.window, built.stores, built.runtime, built.data_dir, shell);
  test_hooks::install({built.app->sessions, built.app->hosts, built.window->bridge(), built.window->window(),
                       built.window->update_texts(),
                       [app = std::weak_ptr(built.app)](std::string origin, std::string public_key) {
                         if (auto alive = app.lock()) alive->window->use_update_server(std::move(origin), std::move(public_key));
                       }});

  // 15. Event loop.
  ::logging::info(kTarget, "showing the main window");
  auto ran = built.window->run();
  app::remove_ui_proxy();

  // 16. Shutdown.
  app::close_all_sessions(*built.app);
  built.app.reset();
  built.hook.reset();
  built.window.reset();
  built.gpu.reset();
  bool joined = app::shutdown_runtime(*built.runtime, std::chrono::seconds(2));
  ::logging::info(kTarget, "runtime stopped", {{"all_threads_joined", joined}});
  built.runtime.reset();

  // 17. Exit.
  if (!ran) return stop(built, fmt::format("the event loop failed: {}", ran.error()));
  ::logging::info(kTarget, "Velmarquin stopped");
  ::logging::flush();
  return 0;
}

}  // namespace velmarquin

namespace velmarquin::app {

void show_fatal_error(const std::string& text) {
  std::unique_ptr<QApplication> own;
  if (QCoreApplication::instance() == nullptr) {
    g_phase = ToolkitPhase::FatalBox;
    own = std::make_unique<QApplication>(g_argc, g_argv);
    g_phase = ToolkitPhase::Other;
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return;  // a GUI without widgets cannot show the box
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmarquin"), QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setTextFormat(Qt::PlainText);
  box.show();
  box.raise();
  box.activateWindow();
  ::logging::info("velmarquin", "showing the start-up failure");
  box.exec();
}

}  // namespace velmarquin::app
