/*
 * Holds the tab records on the Qt side and tells the views what changed. A record written to a row
 * is compared field by field and stored by the row's state object, which signals the differences;
 * the model then reports the same fields as roles. One row object at a time can be the shown one,
 * and the statistics and transfers last written are kept so that they can follow when another row
 * is shown. Rows are matched to tabs by id but written by position, so the ids have to be synced
 * first.
 */
#include "sessions/session_tabs.hpp"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace velmarquin::app {
namespace {

// The roles are the fields in order: role Qt::UserRole + n is field n, by its name.
constexpr const char* kFieldNames[] = {
#define VELMARQUIN_SESSION_VIEW_NAME(kind, name) #name,
    VELMARQUIN_SESSION_VIEW_FIELDS(VELMARQUIN_SESSION_VIEW_NAME)
#undef VELMARQUIN_SESSION_VIEW_NAME
};
constexpr int kFieldCount = static_cast<int>(std::size(kFieldNames));

QVariant field_value(const SessionViewFields& fields, int field) {
  // The field is found by counting through the list. A number outside it matches nothing:
  // Qt::DisplayRole arrives as 0 - 256 = -256 and gives an invalid QVariant.
  int at = 0;
#define VELMARQUIN_SESSION_VIEW_VALUE(kind, name) \
  if (at++ == field) return QVariant::fromValue(shell::to_qt(fields.name));
  VELMARQUIN_SESSION_VIEW_FIELDS(VELMARQUIN_SESSION_VIEW_VALUE)
#undef VELMARQUIN_SESSION_VIEW_VALUE
  return {};
}

}  // namespace

QList<int> SessionViewState::assign(const SessionViewFields& fields) {
  QList<int> changed;
  // Three lists, because the signals belong to three objects: this one, the prompt state and the
  // toolbar state.
  std::vector<void (SessionViewState::*)()> own;
  std::vector<void (SessionPromptState::*)()> prompt;
  std::vector<void (SessionToolbarState::*)()> toolbar;
  int at = 0;
// Expanded once per field. The count moves on whether or not the field differs; skipping equal
// fields would shift the roles after them.
#define VELMARQUIN_SESSION_VIEW_COMPARE(signals, type, kind, name) \
  if (!(fields_.name == fields.name)) {                                \
    changed.push_back(at);                                             \
    signals.push_back(&type::name##_changed);                          \
  }                                                                    \
  ++at;
#define VELMARQUIN_SESSION_TAB_COMPARE(kind, name) VELMARQUIN_SESSION_VIEW_COMPARE(own, SessionViewState, kind, name)
#define VELMARQUIN_SESSION_PROMPT_COMPARE(kind, name) \
  VELMARQUIN_SESSION_VIEW_COMPARE(prompt, SessionPromptState, kind, name)
#define VELMARQUIN_SESSION_TOOLBAR_COMPARE(kind, name) \
  VELMARQUIN_SESSION_VIEW_COMPARE(toolbar, SessionToolbarState, kind, name)
  // In the order of VELMARQUIN_SESSION_VIEW_FIELDS, so that `at` is the field's role.
  VELMARQUIN_SESSION_TAB_FIELDS(VELMARQUIN_SESSION_TAB_COMPARE)
  VELMARQUIN_SESSION_PROMPT_FIELDS(VELMARQUIN_SESSION_PROMPT_COMPARE)
  VELMARQUIN_SESSION_TOOLBAR_FIELDS(VELMARQUIN_SESSION_TOOLBAR_COMPARE)
#undef VELMARQUIN_SESSION_TOOLBAR_COMPARE
#undef VELMARQUIN_SESSION_PROMPT_COMPARE
#undef VELMARQUIN_SESSION_TAB_COMPARE
#undef VELMARQUIN_SESSION_VIEW_COMPARE
  if (changed.isEmpty()) return changed;
  fields_ = fields;
  // Signalled after the whole record is in, so that a reader of one field sees the others new.
  for (const auto signal : own) (this->*signal)();
  for (const auto signal : prompt) (prompt_state_.*signal)();
  for (const auto signal : toolbar) (toolbar_.*signal)();
  return changed;
}

int SessionTabModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SessionTabModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  return field_value(rows_[static_cast<std::size_t>(index.row())]->fields(), role - Qt::UserRole);
}

QHash<int, QByteArray> SessionTabModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int field = 0; field < kFieldCount; ++field) names.insert(Qt::UserRole + field, QByteArray(kFieldNames[field]));
  return names;
}

void SessionTabModel::sync_ids(const std::vector<std::uint64_t>& ids) {
  // From the end, so that an erase does not shift the positions still to be visited.
  for (std::size_t i = ids_.size(); i-- > 0;) {
    if (std::find(ids.begin(), ids.end(), ids_[i]) != ids.end()) continue;
    // Announced while the row is still in place, so a listener can look its object up by position.
    // Ids and rows are then erased together, as one position serves both.
    beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
    // Deleted later from the event loop, since a view may still be reading the object.
    rows_[i]->deleteLater();
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(i));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveRows();
  }
  // After step i the first i + 1 ids match. With 1, 2, 3 held and 3, 1, 2 wanted, step 0 moves 3
  // to the front and the other two steps find their ids in place.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i < ids_.size() && ids_[i] == ids[i]) continue;
    // A tab that moved is taken out and put back at its place, with its object.
    auto found = std::find(ids_.begin() + static_cast<std::ptrdiff_t>(i), ids_.end(), ids[i]);
    // Null means a new tab, which gets a fresh object owned by the model; a kept object carries
    // its fields and connections over the move.
    SessionViewState* kept = nullptr;
    if (found != ids_.end()) {
      const auto at = static_cast<std::size_t>(found - ids_.begin());
      kept = rows_[at];
      beginRemoveRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at));
      ids_.erase(found);
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
      endRemoveRows();
    }
    beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
    ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), kept != nullptr ? kept : new SessionViewState(this));
    endInsertRows();
  }
}

bool SessionTabModel::set_row(std::size_t index, const SessionViewFields& row) {
  if (index >= rows_.size()) return false;
  QList<int> roles = rows_[index]->assign(row);
  if (roles.isEmpty()) return false;
  for (int& role : roles) role += Qt::UserRole;
  const QModelIndex changed = createIndex(static_cast<int>(index), 0);
  emit dataChanged(changed, changed, roles);
  return true;
}

const SessionViewFields* SessionTabModel::row(std::size_t index) const {
  return index < rows_.size() ? &rows_[index]->fields() : nullptr;
}

SessionViewState* SessionTabModel::state(std::size_t index) const {
  return index < rows_.size() ? rows_[index] : nullptr;
}

SessionTabs::SessionTabs(QObject* parent) : QObject(parent), tabs_(this), empty_view_(this) {
  // A shown tab whose row goes shows the empty record until another is shown.
  connect(&tabs_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
    // Moved rows come through here as well, as sync_ids takes them out first. The pointer is
    // cleared before the signal, so a reader does not get the object that is leaving.
    for (int i = first; i <= last; ++i)
      if (shown_ != nullptr && tabs_.state(static_cast<std::size_t>(i)) == shown_) {
        shown_ = nullptr;
        emit session_view_changed();
      }
  });
}

void SessionTabs::sign_in_answered(int tab, int method, const QString& account, const QString& password, bool remember) {
  if (!callbacks_.sign_in_answered) return;
  QByteArray utf8 = password.toUtf8();
  secure::SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  // Overwrites the UTF-8 bytes with zeros. It has to follow the construction of the secret, which
  // reads this buffer.
  utf8.fill('\0');
  callbacks_.sign_in_answered(tab, method, account.toStdString(), std::move(secret), remember);
}

void SessionTabs::write_current_tab(int tab) {
  if (active_tab_ == tab) return;
  active_tab_ = tab;
  emit active_tab_changed();
}

void SessionTabs::write_shown_view(std::optional<std::size_t> row) {
  SessionViewState* next = row ? tabs_.state(*row) : nullptr;
  if (next == shown_) return;
  // The figures and transfers last written go with the shown record; a tab not shown holds none.
  if (shown_ != nullptr) {
    shown_->statistics()->assign({});
    shown_->transfers()->set_rows({});
  }
  shown_ = next;
  if (shown_ != nullptr) {
    // The write methods skip a value equal to the last one, so a newly shown record has to be
    // given those values here.
    shown_->statistics()->assign(written_statistics_);
    shown_->transfers()->set_rows(written_rows_);
  }
  emit session_view_changed();
}

void SessionTabs::write_display_names(const std::vector<std::string>& names) {
  if (written_names_ == names) return;
  written_names_ = names;
  display_names_.clear();
  for (const auto& name : names) display_names_ << QString::fromStdString(name);
  emit display_names_changed();
}

// The shown record always holds what was last written, so the same again changes nothing.
void SessionTabs::write_statistics(const SessionStatistics& statistics) {
  if (written_statistics_ == statistics) return;
  written_statistics_ = statistics;
  if (shown_ != nullptr) shown_->statistics()->assign(statistics);
}

void SessionTabs::write_transfer_rows(const std::vector<TransferRow>& rows) {
  if (written_rows_ == rows) return;
  // Remembered even with no record shown; write_shown_view hands the rows to the next one.
  written_rows_ = rows;
  if (shown_ != nullptr) shown_->transfers()->set_rows(rows);
}

}  // namespace velmarquin::app
