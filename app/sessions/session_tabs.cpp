#include "sessions/session_tabs.hpp"

#include <QByteArray>
#include <QMetaProperty>
#include <QStringList>

#include <algorithm>

namespace velmarquin::app {
namespace {

QVariant value_of(const std::string& text) { return QString::fromStdString(text); }
QVariant value_of(std::int32_t number) { return number; }
QVariant value_of(bool flag) { return flag; }
QVariant value_of(float length) { return static_cast<double>(length); }

// Every field once, in role order, with its role name.
template <class Visit, class... Rows>
void visit_fields(Visit&& visit, Rows&... rows) {
  visit("title", rows.title...);
  visit("connection_status", rows.connection_status...);
  visit("prompt", rows.prompt...);
  visit("live", rows.live...);
  visit("picture_x", rows.picture_x...);
  visit("picture_y", rows.picture_y...);
  visit("picture_width", rows.picture_width...);
  visit("picture_height", rows.picture_height...);
  visit("progress_stage", rows.progress_stage...);
  visit("progress_host", rows.progress_host...);
  visit("retry_seconds", rows.retry_seconds...);
  visit("retry_attempt", rows.retry_attempt...);
  visit("retry_limit", rows.retry_limit...);
  visit("sign_in_host", rows.sign_in_host...);
  visit("sign_in_detail", rows.sign_in_detail...);
  visit("sign_in_error", rows.sign_in_error...);
  visit("sign_in_account", rows.sign_in_account...);
  visit("sign_in_method", rows.sign_in_method...);
  visit("offers_account", rows.offers_account...);
  visit("offers_vnc_password", rows.offers_vnc_password...);
  visit("offers_ask", rows.offers_ask...);
  visit("offers_no_security", rows.offers_no_security...);
  visit("keychain_allowed", rows.keychain_allowed...);
  visit("vnc_session", rows.vnc_session...);
  visit("join_host", rows.join_host...);
  visit("console_user", rows.console_user...);
  visit("offers_virtual_display", rows.offers_virtual_display...);
  visit("offers_share_asking", rows.offers_share_asking...);
  visit("offers_take_console", rows.offers_take_console...);
  visit("ask_only", rows.ask_only...);
  visit("choice_refused", rows.choice_refused...);
  visit("connected", rows.connected...);
  visit("is_rdp", rows.is_rdp...);
  visit("has_displays", rows.has_displays...);
  visit("display_index", rows.display_index...);
  visit("quality_offered", rows.quality_offered...);
  visit("quality_changeable", rows.quality_changeable...);
  visit("quality_index", rows.quality_index...);
  visit("keyboard_index", rows.keyboard_index...);
  visit("curtain_offered", rows.curtain_offered...);
  visit("curtained", rows.curtained...);
  visit("observing", rows.observing...);
  visit("ctrl_alt_del_available", rows.ctrl_alt_del_available...);
  visit("security_note", rows.security_note...);
  visit("host_name", rows.host_name...);
  visit("error_title", rows.error_title...);
  visit("error_cause", rows.error_cause...);
  visit("error_message", rows.error_message...);
  visit("error_detail", rows.error_detail...);
  visit("reconnecting", rows.reconnecting...);
  visit("certificate_host", rows.certificate_host...);
  visit("remembered_fingerprint", rows.remembered_fingerprint...);
  visit("presented_fingerprint", rows.presented_fingerprint...);
  visit("save_item_count", rows.save_item_count...);
  visit("save_item_name", rows.save_item_name...);
  visit("save_folder_name", rows.save_folder_name...);
}

QVariantMap statistics_map(const SessionStatistics& s) {
  QVariantMap map;
  map.insert("kind", static_cast<int>(s.kind));
  map.insert("width", s.width);
  map.insert("height", s.height);
  map.insert("frame_rate", s.frame_rate);
  map.insert("tiles", s.tiles);
  map.insert("h264", s.h264);
  map.insert("video_kbps", s.video_kbps);
  map.insert("has_audio", s.has_audio);
  map.insert("audio_kbps", s.audio_kbps);
  map.insert("keyframe_requests", s.keyframe_requests);
  map.insert("incomplete_units", s.incomplete_units);
  map.insert("codecs", QString::fromStdString(s.codecs));
  map.insert("audio_sample_rate", s.audio_sample_rate);
  map.insert("audio_channels", s.audio_channels);
  map.insert("received_kbps", s.received_kbps);
  map.insert("sent_kbps", s.sent_kbps);
  map.insert("decode_ms_per_second", s.decode_ms_per_second);
  return map;
}

}  // namespace

int SessionTabModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SessionTabModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  QVariant result;
  int field = Qt::UserRole;
  visit_fields([&](const char*, const auto& value) {
    if (field++ == role) result = value_of(value);
  }, rows_[static_cast<std::size_t>(index.row())]);
  return result;
}

QHash<int, QByteArray> SessionTabModel::roleNames() const {
  QHash<int, QByteArray> names;
  int field = Qt::UserRole;
  SessionViewRow empty;
  visit_fields([&](const char* name, const auto&) { names.insert(field++, QByteArray(name)); }, empty);
  return names;
}

void SessionTabModel::sync_ids(const std::vector<std::uint64_t>& ids) {
  for (std::size_t i = ids_.size(); i-- > 0;) {
    if (std::find(ids.begin(), ids.end(), ids_[i]) != ids.end()) continue;
    beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(i));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    endRemoveRows();
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i < ids_.size() && ids_[i] == ids[i]) continue;
    // A tab that moved is taken out and put back at its place.
    auto found = std::find(ids_.begin() + static_cast<std::ptrdiff_t>(i), ids_.end(), ids[i]);
    SessionViewRow kept;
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
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(kept));
    endInsertRows();
  }
}

bool SessionTabModel::set_row(std::size_t index, const SessionViewRow& row) {
  if (index >= rows_.size() || rows_[index] == row) return false;
  QList<int> roles;
  int field = Qt::UserRole;
  // Floats compare as floats, as the row does.
  visit_fields([&](const char*, const auto& old_value, const auto& new_value) {
    if (!(old_value == new_value)) roles.push_back(field);
    ++field;
  }, rows_[index], row);
  rows_[index] = row;
  const QModelIndex changed = createIndex(static_cast<int>(index), 0);
  emit dataChanged(changed, changed, roles);
  return true;
}

const SessionViewRow* SessionTabModel::row(std::size_t index) const {
  return index < rows_.size() ? &rows_[index] : nullptr;
}

QVariantMap SessionTabModel::to_map(const SessionViewRow& row) {
  QVariantMap map;
  visit_fields([&](const char* name, const auto& value) { map.insert(QString::fromLatin1(name), value_of(value)); }, row);
  return map;
}

// Each field lands on the member of its name, so the record and the value cannot drift apart.
SessionViewState::SessionViewState(const SessionViewRow& row) {
  const QMetaObject& meta = staticMetaObject;
  visit_fields([&](const char* name, const auto& value) {
    const int at = meta.indexOfProperty(name);
    if (at >= 0) meta.property(at).writeOnGadget(this, value_of(value));
  }, row);
}

void SessionTabs::sign_in_answered(int tab, int method, const QString& account, const QString& password, bool remember) {
  if (!callbacks_.sign_in_answered) return;
  QByteArray utf8 = password.toUtf8();
  secure::SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  utf8.fill('\0');
  callbacks_.sign_in_answered(tab, method, account.toStdString(), std::move(secret), remember);
}

void SessionTabs::write_current_tab(int tab) {
  if (active_tab_ == tab) return;
  active_tab_ = tab;
  emit active_tab_changed();
}

void SessionTabs::write_shown_view(const std::optional<SessionViewRow>& row) {
  if (written_view_ == row) return;
  written_view_ = row;
  session_view_ = row ? SessionViewState(*row) : SessionViewState();
  emit session_view_changed();
}

void SessionTabs::write_display_names(const std::vector<std::string>& names) {
  if (written_names_ == names) return;
  written_names_ = names;
  display_names_.clear();
  for (const auto& name : names) display_names_ << QString::fromStdString(name);
  emit display_names_changed();
}

void SessionTabs::write_statistics(const SessionStatistics& statistics) {
  if (written_statistics_ == statistics) return;
  written_statistics_ = statistics;
  session_statistics_ = statistics_map(statistics);
  emit session_statistics_changed();
}

void SessionTabs::write_transfer_rows(const std::vector<TransferRow>& rows) {
  QVariantList list;
  for (const auto& row : rows)
    list << QVariantMap{{QStringLiteral("name"), QString::fromStdString(row.name)},
                        {QStringLiteral("status"), QString::fromStdString(row.status)},
                        {QStringLiteral("id"), row.id},
                        {QStringLiteral("progress"), row.progress},
                        {QStringLiteral("active"), row.active}};
  transfer_rows_ = std::move(list);
  emit transfer_rows_changed();
}

}  // namespace velmarquin::app
