// Creating a screenful of the library's controls against as many Qt Quick Controls ones: 200
// push buttons and 50 text fields per pass, each set created under a root item and destroyed
// again, both sets timed in every iteration. Runs on the offscreen platform; no display needed.
// The figure to read is `library_per_stock`: the library's time over the stock controls' time.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../support/quick_bench.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)

namespace {

constexpr const char* kLibrary = R"(
import QtQuick
import Velmarquin.Controls
Column {
    Repeater { model: 200; PushButton { required property int index; text: "Button " + index } }
    Repeater { model: 50; TextField { required property int index; placeholder_text: "Field " + index } }
})";

constexpr const char* kStock = R"(
import QtQuick
import QtQuick.Controls.Basic
Column {
    Repeater { model: 200; Button { required property int index; text: "Button " + index } }
    Repeater { model: 50; TextField { required property int index; placeholderText: "Field " + index } }
})";

struct Scene {
  QQmlEngine engine;
  QQuickItem root;
  std::unique_ptr<QQmlComponent> library;
  std::unique_ptr<QQmlComponent> stock;
};

Scene* scene = nullptr;

std::unique_ptr<QQmlComponent> compile(QQmlEngine& engine, const char* source) {
  return bench_support::compile(engine, source, "/bench/controls.qml");
}

// Nanoseconds to create the component's items under the root and destroy them again.
double create_and_destroy(QQmlComponent& component) {
  QElapsedTimer timer;
  timer.start();
  auto* created = qobject_cast<QQuickItem*>(component.create());
  created->setParentItem(&scene->root);
  delete created;
  return static_cast<double>(timer.nsecsElapsed());
}

void BM_CreateButtonsAndFields(benchmark::State& state) {
  double library_ns = 0;
  double stock_ns = 0;
  for (auto _ : state) {
    library_ns += create_and_destroy(*scene->library);
    stock_ns += create_and_destroy(*scene->stock);
  }
  const auto passes = static_cast<double>(state.iterations());
  state.counters["library_ms"] = library_ns / passes / 1e6;
  state.counters["stock_ms"] = stock_ns / passes / 1e6;
  state.counters["library_per_stock"] = library_ns / stock_ns;
}
BENCHMARK(BM_CreateButtonsAndFields)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  Scene made;
  made.engine.addImportPath(QStringLiteral("qrc:/"));
  made.library = compile(made.engine, kLibrary);
  made.stock = compile(made.engine, kStock);
  scene = &made;
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
