// The settings page with 200 host-file problem rows: the time from creating the page in a window
// to its first frame, and from changing one row to the frame that shows it, with the number of
// objects under the page before and after the change (it must stay the same: the row is updated
// in place, not rebuilt). Runs on the offscreen platform; no display needed.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/quick_bench.hpp"
#include "hosts/ui/app_bridge.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)

namespace {

constexpr const char* kPage = R"(
import QtQuick
import Velmarquin.Hosts
import Velmarquin.Shell
SettingsPage {
    width: 540
    settings: AppBridge.settings_form
    host_file_problems: AppBridge.host_file_problems
    log_folder_label: "Show folder"
})";

std::vector<velmarquin::app::HostFileProblem> problems(int changed_row) {
  std::vector<velmarquin::app::HostFileProblem> rows;
  for (int i = 0; i < 200; ++i) {
    rows.push_back({"host-" + std::to_string(i) + ".json", 1 + i % 6, i == changed_row ? "changed" : "unreadable"});
  }
  return rows;
}

struct Scene {
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQmlComponent> page;
  velmarquin::app::AppBridge* bridge = nullptr;
};

Scene* scene = nullptr;

bool next_frame() { return bench_support::next_frame(scene->window); }

// The page's items, through the visual tree (a repeater's rows are not its QObject children),
// with the objects each of them owns.
std::size_t objects_under(QQuickItem* root) {
  std::size_t count = 1;
  for (auto* owned : root->findChildren<QObject*>(Qt::FindDirectChildrenOnly))
    if (qobject_cast<QQuickItem*>(owned) == nullptr) ++count;
  for (auto* child : root->childItems()) count += objects_under(child);
  return count;
}

void BM_OpenAndChangeOneRow(benchmark::State& state) {
  double open_ns = 0;
  double change_ns = 0;
  std::size_t objects_before = 0;
  std::size_t objects_after = 0;
  for (auto _ : state) {
    scene->bridge->host_file_problems()->set_rows(problems(-1));
    QElapsedTimer timer;
    timer.start();
    auto* page = qobject_cast<QQuickItem*>(scene->page->create());
    page->setParentItem(scene->window.contentItem());
    if (!next_frame()) state.SkipWithError("no frame after the page was created");
    open_ns += static_cast<double>(timer.nsecsElapsed());

    objects_before = objects_under(page);
    timer.restart();
    scene->bridge->host_file_problems()->set_rows(problems(100));
    if (!next_frame()) state.SkipWithError("no frame after the row changed");
    change_ns += static_cast<double>(timer.nsecsElapsed());
    objects_after = objects_under(page);
    delete page;
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["open_to_frame_ms"] = open_ns / passes / 1e6;
  state.counters["row_change_to_frame_ms"] = change_ns / passes / 1e6;
  state.counters["objects_before"] = static_cast<double>(objects_before);
  state.counters["objects_after"] = static_cast<double>(objects_after);
  if (objects_before != objects_after) state.SkipWithError("changing one row rebuilt objects");
}
BENCHMARK(BM_OpenAndChangeOneRow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  Scene made;
  made.engine.addImportPath(QStringLiteral("qrc:/"));
  made.page = std::make_unique<QQmlComponent>(&made.engine);
  made.page->setData(kPage, QUrl::fromLocalFile(QStringLiteral("/bench/settings_page.qml")));
  if (!made.page->isReady()) {
    std::fprintf(stderr, "%s\n", qPrintable(made.page->errorString()));
    return 1;
  }
  const int bridge_type = qmlTypeId("Velmarquin.Hosts", 1, 0, "AppBridge");
  made.bridge = bridge_type >= 0 ? made.engine.singletonInstance<velmarquin::app::AppBridge*>(bridge_type) : nullptr;
  if (made.bridge == nullptr) {
    std::fprintf(stderr, "no AppBridge\n");
    return 1;
  }
  made.window.resize(560, 4000);
  made.window.show();
  scene = &made;
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
