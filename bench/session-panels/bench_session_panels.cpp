// The session panels' costs. The statistics refresh that runs on every frame while nothing
// changed: the record built from the session's figures and handed to the window, which must not
// pass it on (ns per frame). The statistics panel from one changed figure to the frame that shows
// it, with the panel's row objects kept. The error card from a server's 1 MiB reason (cut as the
// sessions cut it) to its first frame. Runs on the offscreen platform; no display needed.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <string>

#include "../support/quick_bench.hpp"
#include "sessions/session_tabs.hpp"
#include "ui/text_limits.hpp"
#include "velmarquin/app/statistics.hpp"

// Times three paths from session data to the QML window. main() builds one engine, one window and
// two compiled components, and publishes them through the scene pointer, which compile() and
// next_frame() read; it has to be set before either is called. The statistics benchmarks write
// figures into a state object made for a view to read, while the error card benchmark creates and
// destroys its item in every iteration. Besides timing, they report an error when an unchanged
// record is passed on, a row is rebuilt or a frame does not come.
Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)

namespace {

constexpr const char* kPanel = R"(
import QtQuick
import Velmarquin.Shell
import Velmarquin.Sessions
StatisticsPanel {})";

constexpr const char* kOverlay = R"(
import QtQuick
import Velmarquin.Shell
import Velmarquin.Sessions
SessionErrorOverlay { width: 975; height: 766 })";

// Members are destroyed in reverse order, so the components and the window go before the engine
// that the components were compiled with.
struct Scene {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQmlComponent> panel;
  std::unique_ptr<QQmlComponent> overlay;
};

Scene* scene = nullptr;

std::unique_ptr<QQmlComponent> compile(const char* source, const char* name) {
  return bench_support::compile(scene->engine, source, name);
}

bool next_frame() { return bench_support::next_frame(scene->window); }

// An item by its object name, through the visual tree (a repeater's items are not its QObject
// children).
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  // Depth first: the first match wins, and null means no item has the name.
  if (root->objectName() == name) return root;
  for (auto* child : root->childItems())
    if (auto* found = find_item(child, name)) return found;
  return nullptr;
}

velmarquin::app::TrafficFigures vnc_traffic() {
  velmarquin::app::TrafficFigures traffic;
  traffic.width = 1920;
  traffic.height = 1080;
  traffic.received_bytes_per_second = 1'250'000;
  traffic.sent_bytes_per_second = 4'000;
  traffic.mix = {{"Tight", 120}, {"CopyRect", 12}, {"Raw", 1}};
  return traffic;
}

void BM_UnchangedStatisticsRefresh(benchmark::State& state) {
  velmarquin::app::SessionTabs tabs;
  tabs.model().sync_ids({1});
  tabs.write_shown_view(0);
  const auto traffic = vnc_traffic();
  // The first write sets the baseline before the signal is connected, so the counter sees only
  // repeats of the same figures.
  tabs.write_statistics(velmarquin::app::vnc_statistics(traffic, 3'500));
  int passed_on = 0;
  QObject::connect(tabs.session_view()->statistics(), &velmarquin::shell::SessionStatisticsState::figures_changed,
                   [&] { ++passed_on; });
  // The record is built anew each time, so the time covers building it as well as the write.
  for (auto _ : state) tabs.write_statistics(velmarquin::app::vnc_statistics(traffic, 3'500));
  if (passed_on != 0) state.SkipWithError("an unchanged record reached the window");
}
BENCHMARK(BM_UnchangedStatisticsRefresh)->Unit(benchmark::kNanosecond);

velmarquin::app::SessionStatistics vnc_record(int received_kbps) {
  velmarquin::app::SessionStatistics figures;
  figures.kind = velmarquin::app::SessionStatistics::Kind::Vnc;
  figures.width = 1920;
  figures.height = 1080;
  figures.codecs = "Tight 91%, CopyRect 9%";
  figures.received_kbps = received_kbps;
  figures.sent_kbps = 32;
  figures.decode_ms_per_second = 4;
  return figures;
}

void BM_StatisticsRelayoutAfterOneChange(benchmark::State& state) {
  // The shown tab's figures, written as the sessions write them.
  velmarquin::shell::SessionStatisticsState figures;
  // Starting at 999 makes the first timed step, which writes 1000, a real change; after that odd
  // and even steps alternate.
  figures.assign(vnc_record(999));
  auto* panel = qobject_cast<QQuickItem*>(scene->panel->create());
  panel->setParentItem(scene->window.contentItem());
  panel->setProperty("statistics", QVariant::fromValue(&figures));
  if (!next_frame()) state.SkipWithError("no first frame");
  auto* received_row = find_item(panel, QStringLiteral("statistics_row_11"));
  auto* row_object = received_row ? received_row->property("item").value<QObject*>() : nullptr;
  double change_ns = 0;
  int step = 0;
  for (auto _ : state) {
    // 999 and 1000 kbit/s read "999 kbit/s" and "1.0 Mbit/s": the value's width changes.
    ++step;
    QElapsedTimer timer;
    timer.start();
    figures.assign(vnc_record(step % 2 ? 1000 : 999));
    if (!next_frame()) state.SkipWithError("no frame after the change");
    change_ns += static_cast<double>(timer.nsecsElapsed());
  }
  state.counters["change_to_frame_us"] = change_ns / static_cast<double>(state.iterations()) / 1e3;
  // A missing row leaves row_object null, so the test stops before received_row is used.
  if (row_object == nullptr || received_row->property("item").value<QObject*>() != row_object) {
    state.SkipWithError("the changed row was rebuilt");
  } else {
    // Both values are read without waiting for a frame; a text that stays the same means row 11
    // does not follow the received rate.
    figures.assign(vnc_record(999));
    const QString slow = row_object->property("value").toString();
    figures.assign(vnc_record(1000));
    if (row_object->property("value").toString() == slow) state.SkipWithError("the row did not show the change");
  }
  // The panel points at the local figures, so it is deleted before they go out of scope.
  delete panel;
}
BENCHMARK(BM_StatisticsRelayoutAfterOneChange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ErrorOverlayWithLongReason(benchmark::State& state) {
  const std::string reason(std::size_t{1} << 20, 'x');
  double layout_ns = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const std::string shown = ui::limit_code_points(reason, 2000, 2000);
    velmarquin::app::SessionViewFields fields;
    fields.prompt = 3;
    fields.error_title = 11;
    fields.error_cause = 31;
    fields.error_detail = shown;
    velmarquin::app::SessionViewState record;
    record.assign(fields);
    // beginCreate leaves creation open so that the session can be set first; bindings then start
    // with the real record rather than an empty one.
    auto* overlay = qobject_cast<QQuickItem*>(scene->overlay->beginCreate(scene->engine.rootContext()));
    overlay->setProperty("session", QVariant::fromValue(&record));
    scene->overlay->completeCreate();
    overlay->setParentItem(scene->window.contentItem());
    if (!next_frame()) state.SkipWithError("no frame with the card");
    layout_ns += static_cast<double>(timer.nsecsElapsed());
    // Deleted after the clock is read and before record, which the overlay points to, leaves
    // scope.
    delete overlay;
  }
  state.counters["reason_to_frame_ms"] = layout_ns / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_ErrorOverlayWithLongReason)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is built, so this must come first. A
  // value set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Declared after app so that the window and engine are destroyed before the application object.
  Scene made;
  scene = &made;
  made.engine.addImportPath(QStringLiteral("qrc:/"));
  made.panel = compile(kPanel, "/bench/statistics_panel.qml");
  made.overlay = compile(kOverlay, "/bench/error_overlay.qml");
  made.window.resize(975, 766);
  made.window.show();
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
