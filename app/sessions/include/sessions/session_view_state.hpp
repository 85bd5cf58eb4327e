// One tab's record as the markup reads it: an object per tab, owned by the tab model, with a
// property and a change signal per field, so that every reader rebinds only when its field
// changed. The tab's own fields sit on the record (`session.prompt`); what the prompt shows, the
// toolbar's state, the statistics and the transfers are child objects of their own
// (`session.prompt_state.sign_in_host`, `session.toolbar.quality_index`,
// `session.statistics.received_kbps`, `session.transfers`). A default object is the all-empty
// record the area reads while no tab is shown.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "sessions/session_view_fields.hpp"
#include "shell/statistics_state.hpp"
#include "shell/transfer_rows.hpp"

#define VELMARQUIN_SESSION_VIEW_QT_Text QString
#define VELMARQUIN_SESSION_VIEW_QT_Number int
#define VELMARQUIN_SESSION_VIEW_QT_Flag bool
#define VELMARQUIN_SESSION_VIEW_QT_Length double

#define VELMARQUIN_SESSION_VIEW_PROPERTY(kind, name) \
  Q_PROPERTY(VELMARQUIN_SESSION_VIEW_QT_##kind name READ name NOTIFY name##_changed FINAL)
#define VELMARQUIN_SESSION_VIEW_READ(kind, name) \
  VELMARQUIN_SESSION_VIEW_QT_##kind name() const { return shell::to_qt(fields().name); }
#define VELMARQUIN_SESSION_VIEW_SIGNAL(kind, name) void name##_changed();

namespace velmarquin::app {

// A child object of a tab's record: reads the record's fields, which the record writes.
class SessionViewPart : public QObject {
 public:
  SessionViewPart(const SessionViewFields& fields, QObject* parent) : QObject(parent), fields_(&fields) {}

 protected:
  const SessionViewFields& fields() const { return *fields_; }

 private:
  const SessionViewFields* fields_;
};

// What the shown prompt shows: the sign-in and console-session prompts, the error overlay, the
// certificate and the save dialogs. Reads the record it belongs to.
class SessionPromptState : public SessionViewPart {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of a tab's record")
  VELMARQUIN_SESSION_PROMPT_FIELDS(VELMARQUIN_SESSION_VIEW_PROPERTY)

 public:
  using SessionViewPart::SessionViewPart;
  VELMARQUIN_SESSION_PROMPT_FIELDS(VELMARQUIN_SESSION_VIEW_READ)

 signals:
  VELMARQUIN_SESSION_PROMPT_FIELDS(VELMARQUIN_SESSION_VIEW_SIGNAL)
};

// The session toolbar's controls and what they show.
class SessionToolbarState : public SessionViewPart {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("part of a tab's record")
  VELMARQUIN_SESSION_TOOLBAR_FIELDS(VELMARQUIN_SESSION_VIEW_PROPERTY)

 public:
  using SessionViewPart::SessionViewPart;
  VELMARQUIN_SESSION_TOOLBAR_FIELDS(VELMARQUIN_SESSION_VIEW_READ)

 signals:
  VELMARQUIN_SESSION_TOOLBAR_FIELDS(VELMARQUIN_SESSION_VIEW_SIGNAL)
};

class SessionViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a tab's record belongs to the tab model")
  VELMARQUIN_SESSION_TAB_FIELDS(VELMARQUIN_SESSION_VIEW_PROPERTY)
  Q_PROPERTY(velmarquin::app::SessionPromptState* prompt_state READ prompt_state CONSTANT FINAL)
  Q_PROPERTY(velmarquin::app::SessionToolbarState* toolbar READ toolbar CONSTANT FINAL)
  Q_PROPERTY(velmarquin::shell::SessionStatisticsState* statistics READ statistics CONSTANT FINAL)
  Q_PROPERTY(velmarquin::shell::TransferRowModel* transfers READ transfers CONSTANT FINAL)

 public:
  explicit SessionViewState(QObject* parent = nullptr) : QObject(parent) {}

  // Takes the record in; each field that differs signals once, on the object that carries it,
  // after all are written. Returns the positions (in field order) of the fields that changed.
  QList<int> assign(const SessionViewFields& fields);
  const SessionViewFields& fields() const { return fields_; }

  VELMARQUIN_SESSION_TAB_FIELDS(VELMARQUIN_SESSION_VIEW_READ)
  SessionPromptState* prompt_state() { return &prompt_state_; }
  SessionToolbarState* toolbar() { return &toolbar_; }
  // Written apart from the record: the sessions refresh them for the shown tab only.
  shell::SessionStatisticsState* statistics() { return &statistics_; }
  shell::TransferRowModel* transfers() { return &transfers_; }

 signals:
  VELMARQUIN_SESSION_TAB_FIELDS(VELMARQUIN_SESSION_VIEW_SIGNAL)

 private:
  SessionViewFields fields_;
  SessionPromptState prompt_state_{fields_, this};
  SessionToolbarState toolbar_{fields_, this};
  shell::SessionStatisticsState statistics_{this};
  shell::TransferRowModel transfers_{this};
};

}  // namespace velmarquin::app
