#include "hosts/ui/host_models.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace velmarquin::app {
namespace {

QVariant value_of(const std::string& text) { return QString::fromStdString(text); }
QVariant value_of(bool flag) { return flag; }
template <class Number>
  requires std::is_arithmetic_v<Number>
QVariant value_of(Number number) {
  return static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(number), 2147483647));
}
template <class Enum>
  requires std::is_enum_v<Enum>
QVariant value_of(Enum value) {
  return static_cast<int>(value);
}

// Every role once, in role order, with its name.
template <class Visit, class Row>
void visit_host_row(Visit&& visit, Row& row) {
  visit("key", row.key);
  visit("name", row.name);
  visit("detail", row.detail);
  visit("address", row.address);
  visit("age_text", row.age_text);
  visit("age_count", row.age_count);
  visit("age_unit", row.age_unit);
  visit("session_choice", row.session_choice);
  visit("kind", row.kind);
  visit("status", row.status);
  visit("view_only", row.view_only);
  visit("exclusive", row.exclusive);
  visit("flagged", row.flagged);
}

template <class Visit, class Form>
void visit_editor_row(Visit&& visit, Form& f) {
  visit("title", f.saved_name);
  visit("last_connected_text", f.last_connected_text);
  visit("last_saved_text", f.last_saved_text);
  visit("remembered_certificate", f.remembered_certificate);
  visit("notice", f.notice);
  visit("last_connected_count", f.last_connected_count);
  visit("last_connected_unit", f.last_connected_unit);
  visit("last_saved_count", f.last_saved_count);
  visit("last_saved_unit", f.last_saved_unit);
  visit("apple_resolution", f.apple_resolution);
  visit("apple_session", f.apple_session);
  visit("rdp_colors", f.rdp_colors);
  visit("rdp_resolution", f.rdp_resolution);
  visit("rdp_scale", f.rdp_scale);
  visit("rdp_sound", f.rdp_sound);
  visit("busy", f.busy);
  visit("sync_clipboard", f.sync_clipboard);
  visit("confirming_delete", f.confirming_delete);
  visit("password_saved", f.password_saved);
  visit("high_performance", f.high_performance);
  visit("is_new", f.is_new);
  visit("animations", f.animations);
  visit("composition", f.composition);
  visit("font_smoothing", f.font_smoothing);
  visit("visual_styles", f.visual_styles);
  visit("wallpaper", f.wallpaper);
  visit("window_drag", f.window_drag);
  visit("auto_reconnect", f.auto_reconnect);
  visit("keep_other_viewers", f.keep_other_viewers);
  visit("view_only", f.view_only);
}

template <class Visit, class Row>
void visit_problem(Visit&& visit, Row& row) {
  visit("file", row.file);
  visit("kind", row.kind);
  visit("detail", row.detail);
}

// The roles of a row visitor, from Qt::UserRole in visiting order.
template <class Row, class Visitor>
QHash<int, QByteArray> role_names(Visitor visitor) {
  QHash<int, QByteArray> names;
  int role = Qt::UserRole;
  Row empty{};
  visitor([&](const char* name, const auto&) { names.insert(role++, QByteArray(name)); }, empty);
  return names;
}

template <class Row, class Visitor>
QVariant role_value(const Row& row, int role, Visitor visitor) {
  QVariant result;
  int at = Qt::UserRole;
  visitor([&](const char*, const auto& value) {
    if (at++ == role) result = value_of(value);
  }, row);
  return result;
}

constexpr auto kHostRowFields = [](auto&& visit, auto& row) { visit_host_row(visit, row); };
constexpr auto kEditorFields = [](auto&& visit, auto& row) { visit_editor_row(visit, row); };
constexpr auto kProblemFields = [](auto&& visit, auto& row) { visit_problem(visit, row); };

}  // namespace

int HostRowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HostRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  return role_value(rows_[static_cast<std::size_t>(index.row())], role, kHostRowFields);
}

QHash<int, QByteArray> HostRowModel::roleNames() const { return role_names<sidebar::HostRow>(kHostRowFields); }

void HostRowModel::set_rows(std::vector<sidebar::HostRow> rows) {
  const int old_count = count();
  // Which new rows the old list already holds, read before the old list changes.
  std::vector<bool> existed(rows.size());
  {
    std::unordered_set<std::string_view> old_keys;
    for (const auto& row : rows_) old_keys.insert(row.key);
    for (std::size_t i = 0; i < rows.size(); ++i) existed[i] = old_keys.contains(rows[i].key);
  }
  // Rows that go leave first, a run of neighbours at a time, from the end so that the indexes
  // before a run stay valid. The keys are views into `rows`, which stays as it is until then.
  std::unordered_set<std::string_view> wanted;
  for (const auto& row : rows) wanted.insert(row.key);
  for (std::size_t end = rows_.size(); end > 0;) {
    if (wanted.contains(rows_[end - 1].key)) {
      --end;
      continue;
    }
    std::size_t begin = end - 1;
    while (begin > 0 && !wanted.contains(rows_[begin - 1].key)) --begin;
    beginRemoveRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(end) - 1);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(begin), rows_.begin() + static_cast<std::ptrdiff_t>(end));
    endRemoveRows();
    end = begin;
  }
  // Then the kept rows move into the new order, and new rows arrive a run at a time.
  for (std::size_t i = 0; i < rows.size();) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    std::size_t run_end = i;
    while (run_end < rows.size() && !existed[run_end]) ++run_end;
    auto found = rows_.end();
    if (run_end == i && (i >= rows_.size() || rows_[i].key != rows[i].key)) {
      found = std::find_if(rows_.begin() + std::min(at, static_cast<std::ptrdiff_t>(rows_.size())), rows_.end(),
                           [&](const sidebar::HostRow& row) { return row.key == rows[i].key; });
      // A key the new list repeats is a new row the second time.
      if (found == rows_.end()) run_end = i + 1;
    }
    if (run_end > i) {
      beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(run_end) - 1);
      rows_.insert(rows_.begin() + at, std::make_move_iterator(rows.begin() + at),
                   std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(run_end)));
      endInsertRows();
      i = run_end;
      continue;
    }
    if (found != rows_.end()) {
      const int from = static_cast<int>(found - rows_.begin());
      beginMoveRows(QModelIndex(), from, from, QModelIndex(), static_cast<int>(i));
      auto moved = std::move(*found);
      rows_.erase(found);
      rows_.insert(rows_.begin() + at, std::move(moved));
      endMoveRows();
    }
    if (rows_[i] != rows[i]) {
      rows_[i] = std::move(rows[i]);
      emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    ++i;
  }
  // Keys the old list repeated leave their surplus at the end.
  if (rows_.size() > rows.size()) {
    beginRemoveRows(QModelIndex(), static_cast<int>(rows.size()), count() - 1);
    rows_.resize(rows.size());
    endRemoveRows();
  }
  if (count() != old_count) emit count_changed();
}

int HostEditorFormModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HostEditorFormModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() != 0 || !row_) return {};
  return role_value(*row_, role, kEditorFields);
}

QHash<int, QByteArray> HostEditorFormModel::roleNames() const { return role_names<sidebar::HostEditorForm>(kEditorFields); }

void HostEditorFormModel::set_row(std::optional<sidebar::HostEditorForm> row) {
  if (row_ == row) return;
  if (row && row_) {
    row_ = std::move(row);
    emit dataChanged(index(0), index(0));
    return;
  }
  if (row) {
    beginInsertRows(QModelIndex(), 0, 0);
    row_ = std::move(row);
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), 0, 0);
    row_.reset();
    endRemoveRows();
  }
  emit count_changed();
}

int HostFileProblemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant HostFileProblemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  return role_value(rows_[static_cast<std::size_t>(index.row())], role, kProblemFields);
}

QHash<int, QByteArray> HostFileProblemModel::roleNames() const { return role_names<HostFileProblem>(kProblemFields); }

// Rows are matched by position: a row that changes keeps its delegate, surplus rows go from the
// end and missing ones are added there.
void HostFileProblemModel::set_rows(std::vector<HostFileProblem> rows) {
  const int old_count = count();
  const std::size_t kept = std::min(rows.size(), rows_.size());
  for (std::size_t i = 0; i < kept; ++i) {
    if (rows_[i] == rows[i]) continue;
    rows_[i] = std::move(rows[i]);
    const int at = static_cast<int>(i);
    emit dataChanged(index(at), index(at));
  }
  if (rows.size() > kept) {
    beginInsertRows(QModelIndex(), static_cast<int>(kept), static_cast<int>(rows.size()) - 1);
    std::move(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), std::back_inserter(rows_));
    endInsertRows();
  } else if (rows_.size() > kept) {
    beginRemoveRows(QModelIndex(), static_cast<int>(kept), count() - 1);
    rows_.resize(kept);
    endRemoveRows();
  }
  if (count() != old_count) emit count_changed();
}

void SettingsForm::set(const connection_store::AppSettings& settings, const QString& note) {
  filled_ = true;
  auto assign = [this](auto& field, const auto& value, void (SettingsForm::*changed)()) {
    if (field == value) return;
    field = value;
    emit(this->*changed)();
  };
  assign(check_rdp_port_, settings.check_rdp_port, &SettingsForm::check_rdp_port_changed);
  assign(discovery_enabled_, settings.discovery_enabled, &SettingsForm::discovery_enabled_changed);
  assign(force_h264_, settings.force_h264, &SettingsForm::force_h264_changed);
  assign(verbose_logging_, settings.verbose_logging, &SettingsForm::verbose_logging_changed);
  assign(note_, note, &SettingsForm::note_changed);
}

}  // namespace velmarquin::app
