/*
 * Drives the live bridge from text commands. Methods and properties are looked up by name through
 * Qt's meta-object system, so no table here needs extending for a new one.
 */
#include "sidebar_test_commands.hpp"

#include <QFile>
#include <QMetaObject>
#include <QString>

#include "app_bridge.hpp"
#include "shell_window.hpp"

namespace velmarquin::app {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void write_rows(const RecordListModel& rows, const QString& path) {
  QString text;
  for (int i = 0; i < rows.count(); ++i)
    text += rows.value(i, "key").toString() + '\t' + rows.value(i, "name").toString() + '\t' +
            rows.value(i, "detail").toString() + '\n';
  // Whole or not at all: the test reads the file as soon as it exists.
  QFile file(path + ".part");
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.toUtf8());
  file.close();
  // QFile::rename does not replace an existing file, so the old result has to go first.
  QFile::remove(path);
  file.rename(path);
}

}  // namespace

bool run_sidebar_test_command(AppState& state, std::string_view verb, std::string_view rest) {
  if (verb != "bridge" && verb != "bridge-set" && verb != "hosts") return false;
  auto window = state.window.upgrade();
  // The verb was recognised, so the answer is still true although nothing can be done without a
  // window.
  if (!window) return true;
  auto& bridge = window->bridge();
  const auto space = rest.find(' ');
  // For "bridge search_edited my host" the name is "search_edited" and the text "my host"; without
  // a space the name is all of it.
  const QByteArray name = qt(rest.substr(0, space)).toUtf8();
  const QString text = space == std::string_view::npos ? QString() : qt(rest.substr(space + 1));
  if (verb == "hosts") {
    // Takes the whole rest, so the path may contain spaces.
    write_rows(bridge.host_row_model(), qt(rest));
  } else if (verb == "bridge-set") {
    bridge.setProperty(name.constData(), text);
  } else if (space == std::string_view::npos) {
    QMetaObject::invokeMethod(&bridge, name.constData());
  } else {
    QMetaObject::invokeMethod(&bridge, name.constData(), Q_ARG(QString, text));
  }
  return true;
}

}  // namespace velmarquin::app
