// The session toolbar's rectangle reports while it engages and collapses: each pass pins the bar
// and waits until it is 36 high, then unpins it and waits until it is 14 high again, in a shown
// offscreen window. Counted are the reports that reach a handler and the time the UI thread
// spends handling events meanwhile (the idle waits between polls are left out).
// Figures: `reports_per_s` (reports per second of animation), `ui_ms_per_report` (busy UI time
// per report) beside `frame_budget_ms`, the 16.7 ms of one frame at 60 Hz.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sessions/session_view_state.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)

namespace {

constexpr const char* kScene = R"qml(
import QtQuick
import Velmarquin.Shell
import Velmarquin.Sessions
Window {
    id: root
    width: 1280; height: 800; visible: true
    property alias bar: bar
    property int reports: 0
    SessionToolbar {
        id: bar
        area_width: 1280
        displays: ["1 (main)", "2"]
        onRectangle_changed: (x, y, width, height) => root.reports += 1
    }
})qml";

struct Scene {
  QQmlEngine engine;
  // A VNC session with every part of the bar; it outlives the window that shows it.
  velmarquin::app::SessionViewState record;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* bar = nullptr;
  long reports() const { return window->property("reports").toInt(); }
};

Scene* scene = nullptr;

struct Pass {
  double wall_ns = 0;
  double busy_ns = 0;
};

// Runs the event loop until the bar is `height` high, timing the event handling apart from the
// idle waits between polls.
void run_until_height(double height, Pass& pass) {
  QElapsedTimer wall;
  wall.start();
  QElapsedTimer busy;
  while (scene->bar->height() != height) {
    busy.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pass.busy_ns += static_cast<double>(busy.nsecsElapsed());
    QThread::usleep(200);
  }
  // The report of the last change goes out on the next turn of the loop.
  busy.start();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  pass.busy_ns += static_cast<double>(busy.nsecsElapsed());
  pass.wall_ns += static_cast<double>(wall.nsecsElapsed());
}

void BM_EngageAndCollapse(benchmark::State& state) {
  Pass pass;
  const long before = scene->reports();
  for (auto _ : state) {
    scene->bar->setProperty("pinned", true);
    run_until_height(36, pass);
    scene->bar->setProperty("pinned", false);
    run_until_height(14, pass);
  }
  const auto reports = static_cast<double>(scene->reports() - before);
  state.counters["reports_per_pass"] = reports / static_cast<double>(state.iterations());
  state.counters["reports_per_s"] = reports / (pass.wall_ns / 1e9);
  state.counters["ui_ms_per_report"] = reports > 0 ? pass.busy_ns / reports / 1e6 : 0;
  state.counters["frame_budget_ms"] = 1000.0 / 60.0;
}
BENCHMARK(BM_EngageAndCollapse)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  Scene made;
  made.engine.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&made.engine);
  component.setData(kScene, QUrl::fromLocalFile(QStringLiteral("/bench/session_toolbar.qml")));
  made.window.reset(qobject_cast<QQuickWindow*>(component.create()));
  if (!made.window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  made.bar = made.window->property("bar").value<QQuickItem*>();
  velmarquin::app::SessionViewFields fields;
  fields.title = "studio";
  fields.connected = true;
  fields.vnc_session = true;
  fields.has_displays = true;
  fields.quality_offered = true;
  fields.quality_index = 2;
  fields.curtain_offered = true;
  fields.ctrl_alt_del_available = true;
  fields.security_note = 2;
  made.record.assign(fields);
  made.bar->setProperty("session", QVariant::fromValue(&made.record));
  scene = &made;
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
