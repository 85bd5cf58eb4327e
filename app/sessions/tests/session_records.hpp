// The QML tests' way to a tab's record: the markup takes a SessionViewState, which QML cannot
// create, so a test writes its fields as a JS object and gets the record with them; the fields of
// the record's child objects are written flat as well (`certificate_host`, `quality_index`), the
// figures as `statistics: {...}` and the transfers as `transfers: [...]`, as the rows' roles. A
// name that is no field of the record fails the test instead of reading as empty.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>

#include "sessions/session_view_state.hpp"

namespace velmarquin::app::testing {

class SessionRecords : public QObject {
  Q_OBJECT
 public:
  void attach(QQmlEngine& engine) { engine_ = &engine; }
  // No fields at all (undefined, null) is the all-empty record.
  Q_INVOKABLE velmarquin::app::SessionViewState* make(const QVariant& given) const {
    const QVariantMap values = given.toMap();
    SessionViewFields fields;
    QStringList unknown = values.keys();
    ui::SessionStatistics figures;
    if (auto at = values.find(QStringLiteral("statistics")); at != values.end()) {
      if (!read_figures(at->toMap(), figures)) return nullptr;
      unknown.removeOne(QStringLiteral("statistics"));
    }
    QVariantList transfers;
    if (auto at = values.find(QStringLiteral("transfers")); at != values.end()) {
      transfers = at->toList();
      unknown.removeOne(QStringLiteral("transfers"));
    }
#define VELMARQUIN_SESSION_RECORD_READ(kind, name)        \
  if (auto at = values.find(QStringLiteral(#name)); at != values.end()) { \
    read(*at, fields.name);                                \
    unknown.removeOne(QStringLiteral(#name));              \
  }
    VELMARQUIN_SESSION_VIEW_FIELDS(VELMARQUIN_SESSION_RECORD_READ)
#undef VELMARQUIN_SESSION_RECORD_READ
    if (!unknown.isEmpty()) return refused(unknown);
    auto* record = new SessionViewState();
    record->assign(fields);
    record->statistics()->assign(figures);
    record->transfers()->assign(transfers);
    QQmlEngine::setObjectOwnership(record, QQmlEngine::JavaScriptOwnership);
    return record;
  }

  // The figures alone, as the statistics panel takes them.
  Q_INVOKABLE velmarquin::shell::SessionStatisticsState* statistics(const QVariant& given) const {
    ui::SessionStatistics figures;
    if (!read_figures(given.toMap(), figures)) return nullptr;
    auto* made = new shell::SessionStatisticsState();
    made->assign(figures);
    QQmlEngine::setObjectOwnership(made, QQmlEngine::JavaScriptOwnership);
    return made;
  }

  // New figures into figures the panel already shows, as the sessions write the shown tab's.
  Q_INVOKABLE void rewrite(velmarquin::shell::SessionStatisticsState* statistics, const QVariant& given) const {
    ui::SessionStatistics figures;
    if (statistics != nullptr && read_figures(given.toMap(), figures)) statistics->assign(figures);
  }

 private:
  std::nullptr_t refused(const QStringList& unknown) const {
    if (engine_ != nullptr)
      engine_->throwError(QStringLiteral("no such field of a tab's record: %1").arg(unknown.join(", ")));
    return nullptr;
  }

  bool read_figures(const QVariantMap& values, ui::SessionStatistics& figures) const {
    QStringList unknown = values.keys();
    if (auto at = values.find(QStringLiteral("kind")); at != values.end()) {
      figures.kind = static_cast<ui::SessionStatistics::Kind>(at->toInt());
      unknown.removeOne(QStringLiteral("kind"));
    }
#define VELMARQUIN_SESSION_FIGURE_READ(type, name)                       \
  if (auto at = values.find(QStringLiteral(#name)); at != values.end()) { \
    read(*at, figures.name);                                             \
    unknown.removeOne(QStringLiteral(#name));                            \
  }
    VELMARQUIN_SESSION_STATISTICS_FIELDS(VELMARQUIN_SESSION_FIGURE_READ)
#undef VELMARQUIN_SESSION_FIGURE_READ
    if (unknown.isEmpty()) return true;
    refused(unknown);
    return false;
  }

  QQmlEngine* engine_ = nullptr;
  static void read(const QVariant& value, std::string& field) { field = value.toString().toStdString(); }
  static void read(const QVariant& value, std::int32_t& field) { field = value.toInt(); }
  static void read(const QVariant& value, bool& field) { field = value.toBool(); }
  static void read(const QVariant& value, float& field) { field = value.toFloat(); }
};

}  // namespace velmarquin::app::testing
