// The QML tests' way to a tab's record: the markup takes a SessionViewState, which QML cannot
// create, so a test writes its fields as a JS object and gets the record with them. A name that
// is no field of the record fails the test instead of reading as empty.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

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
#define VELMARQUIN_SESSION_RECORD_READ(kind, name)        \
  if (auto at = values.find(QStringLiteral(#name)); at != values.end()) { \
    read(*at, fields.name);                                \
    unknown.removeOne(QStringLiteral(#name));              \
  }
    VELMARQUIN_SESSION_VIEW_FIELDS(VELMARQUIN_SESSION_RECORD_READ)
#undef VELMARQUIN_SESSION_RECORD_READ
    if (!unknown.isEmpty()) {
      if (engine_ != nullptr)
        engine_->throwError(QStringLiteral("no such field of a tab's record: %1").arg(unknown.join(", ")));
      return nullptr;
    }
    auto* record = new SessionViewState();
    record->assign(fields);
    QQmlEngine::setObjectOwnership(record, QQmlEngine::JavaScriptOwnership);
    return record;
  }

 private:
  QQmlEngine* engine_ = nullptr;
  static void read(const QVariant& value, std::string& field) { field = value.toString().toStdString(); }
  static void read(const QVariant& value, std::int32_t& field) { field = value.toInt(); }
  static void read(const QVariant& value, bool& field) { field = value.toBool(); }
  static void read(const QVariant& value, float& field) { field = value.toFloat(); }
};

}  // namespace velmarquin::app::testing
