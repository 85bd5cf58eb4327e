// The AppBridge global: QML's view of the host list, the host editor and the settings, and its
// callbacks. Each invokable forwards to the handler the wiring installed, and does nothing while
// none is installed. The application writes the properties only when their value changes; the
// editor's text fields are also written by the markup as the user types.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include "record_list_model.hpp"
#include "ui_handlers.hpp"

namespace velmarquin::app {

// Holds one slot for each invokable of AppBridge, under the same name. A slot left empty makes its
// invokable do nothing, so the wiring may fill only the part it serves.
struct AppBridgeHandlers {
  // Text reaches these handlers as a std::string in UTF-8, converted from QString by the bridge,
  // so a handler needs no Qt string type.
  TextHandler host_selected, host_open, address_entered, search_edited;
  IntHandler host_row_clicked, filter_chosen;
  TextHandler section_action;
  Handler new_host, settings_opened, settings_closed;
  TextHandler host_edit;
  Handler host_editor_saved, host_editor_closed;
  IntHandler host_protocol_chosen;
  // Receives the option's key first and the chosen index second, the order in which the bridge
  // passes them. The switch variant below works the same way with a bool.
  std::function<void(const std::string&, int)> host_option_chosen;
  std::function<void(const std::string&, bool)> host_option_switched;
  Handler host_certificate_forget, host_editor_edited, host_delete_asked, host_delete_dismissed, host_delete_confirmed;
  BoolHandler discovery_switched, rdp_port_check_switched, verbose_logging_switched, force_h264_switched;
  Handler show_log_folder;
};

// The roles of the host list, in the order of its records.
inline const QList<QByteArray> kHostRowRoles = {"key",    "name",           "detail", "address", "age_text",
                                                "age_count", "age_unit",    "session_choice", "kind",
                                                "status", "view_only",      "exclusive",      "flagged"};
// The roles of the host editor's form record.
inline const QList<QByteArray> kHostEditorFormRoles = {
    "form_key",         "last_connected_text", "last_saved_text", "remembered_certificate", "notice",
    "title",            "last_connected_count", "last_connected_unit", "last_saved_count", "last_saved_unit",
    "apple_resolution", "apple_session",       "rdp_colors",      "rdp_resolution",         "rdp_scale",
    "rdp_sound",        "busy",                "sync_clipboard",  "confirming_delete",      "password_saved",
    "high_performance", "is_new",              "animations",      "composition",            "font_smoothing",
    "visual_styles",    "wallpaper",           "window_drag",     "auto_reconnect",         "keep_other_viewers",
    "view_only"};

// Each property reads a cached field, and each setter goes through set(), which raises the one
// shared signal. Properties without WRITE, such as settings_open, can be changed only from C++;
// QML asks for a change through an invokable. The two models are CONSTANT because the objects stay
// the same for the bridge's whole life while their contents change.
class AppBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* host_rows READ host_rows CONSTANT)
  Q_PROPERTY(QVariant host_editor_forms READ host_editor_forms CONSTANT)
  Q_PROPERTY(bool settings_open READ settings_open NOTIFY changed)
  Q_PROPERTY(QString selected_host READ selected_host NOTIFY changed)
  Q_PROPERTY(int sidebar_filter READ filter NOTIFY changed)
  Q_PROPERTY(QVariant settings_form READ settings_form NOTIFY changed)
  Q_PROPERTY(QVariant host_file_problems READ host_file_problems NOTIFY changed)
  Q_PROPERTY(int unreadable_host_files READ unreadable_host_files NOTIFY changed)
  Q_PROPERTY(int host_protocol READ host_protocol WRITE set_host_protocol NOTIFY changed)
  Q_PROPERTY(QString search_text READ search_text WRITE set_search_text NOTIFY changed)
  Q_PROPERTY(QString stale_password_detail READ stale_password_detail WRITE set_stale_password_detail NOTIFY changed)
  Q_PROPERTY(QString stale_password_reason READ stale_password_reason WRITE set_stale_password_reason NOTIFY changed)
  Q_PROPERTY(QString browsing_error READ browsing_error WRITE set_browsing_error NOTIFY changed)
  Q_PROPERTY(QString editor_name READ editor_name WRITE set_editor_name NOTIFY changed)
  Q_PROPERTY(QString editor_host READ editor_host WRITE set_editor_host NOTIFY changed)
  Q_PROPERTY(QString editor_port READ editor_port WRITE set_editor_port NOTIFY changed)
  Q_PROPERTY(QString editor_account READ editor_account WRITE set_editor_account NOTIFY changed)
  Q_PROPERTY(QString editor_password READ editor_password WRITE set_editor_password NOTIFY changed)
  Q_PROPERTY(QString host_apple_width READ host_apple_width WRITE set_host_apple_width NOTIFY changed)
  Q_PROPERTY(QString host_apple_height READ host_apple_height WRITE set_host_apple_height NOTIFY changed)
  Q_PROPERTY(QString host_rdp_width READ host_rdp_width WRITE set_host_rdp_width NOTIFY changed)
  Q_PROPERTY(QString host_rdp_height READ host_rdp_height WRITE set_host_rdp_height NOTIFY changed)
  Q_PROPERTY(QString host_rdp_program READ host_rdp_program WRITE set_host_rdp_program NOTIFY changed)
  Q_PROPERTY(QString host_rdp_folder READ host_rdp_folder WRITE set_host_rdp_folder NOTIFY changed)

 public:
  // The models are members, so the pointers handed to QML stay valid exactly as long as the bridge
  // itself.
  explicit AppBridge(QObject* parent = nullptr)
      : QObject(parent), host_rows_(kHostRowRoles, this), editor_forms_(kHostEditorFormRoles, this) {}
  // Replaces the whole set: a slot that is empty in the new set is empty afterwards, even if it
  // was filled before. Must not be called from inside a handler, because call() runs the stored
  // function by reference and this would overwrite it while it runs.
  void install(AppBridgeHandlers handlers) { handlers_ = std::move(handlers); }

  // The key is converted before call() looks at the slot, and the temporary string lives until the
  // handler returns. The other text invokables follow the same pattern.
  Q_INVOKABLE void host_selected(const QString& key) { call(handlers_.host_selected, key.toStdString()); }
  Q_INVOKABLE void host_open(const QString& key) { call(handlers_.host_open, key.toStdString()); }
  Q_INVOKABLE void address_entered(const QString& text) { call(handlers_.address_entered, text.toStdString()); }
  Q_INVOKABLE void search_edited(const QString& text) { call(handlers_.search_edited, text.toStdString()); }
  // The number is passed on as it comes, negative values included. No invokable here checks a
  // range, so that is up to the handler.
  Q_INVOKABLE void host_row_clicked(int step) { call(handlers_.host_row_clicked, step); }
  Q_INVOKABLE void filter_chosen(int index) { call(handlers_.filter_chosen, index); }
  Q_INVOKABLE void section_action(const QString& key) { call(handlers_.section_action, key.toStdString()); }
  Q_INVOKABLE void new_host() { call(handlers_.new_host); }
  Q_INVOKABLE void settings_opened() { call(handlers_.settings_opened); }
  Q_INVOKABLE void settings_closed() { call(handlers_.settings_closed); }
  Q_INVOKABLE void host_edit(const QString& key) { call(handlers_.host_edit, key.toStdString()); }
  // Carries no values. A handler that reads the editor's properties sees what the markup had
  // written before this call, so pending text must be written first.
  Q_INVOKABLE void host_editor_saved() { call(handlers_.host_editor_saved); }
  Q_INVOKABLE void host_editor_closed() { call(handlers_.host_editor_closed); }
  Q_INVOKABLE void host_protocol_chosen(int index) { call(handlers_.host_protocol_chosen, index); }
  Q_INVOKABLE void host_option_chosen(const QString& key, int index) {
    call(handlers_.host_option_chosen, key.toStdString(), index);
  }
  // Only forwards the new state; no field of the bridge changes here.
  Q_INVOKABLE void host_option_switched(const QString& key, bool on) {
    call(handlers_.host_option_switched, key.toStdString(), on);
  }
  Q_INVOKABLE void host_certificate_forget() { call(handlers_.host_certificate_forget); }
  Q_INVOKABLE void host_editor_edited() { call(handlers_.host_editor_edited); }
  // Asking, dismissing and confirming are three independent forwards. The bridge keeps no record
  // of an open question and enforces no order between them.
  Q_INVOKABLE void host_delete_asked() { call(handlers_.host_delete_asked); }
  Q_INVOKABLE void host_delete_dismissed() { call(handlers_.host_delete_dismissed); }
  Q_INVOKABLE void host_delete_confirmed() { call(handlers_.host_delete_confirmed); }
  Q_INVOKABLE void discovery_switched(bool on) { call(handlers_.discovery_switched, on); }
  Q_INVOKABLE void rdp_port_check_switched(bool on) { call(handlers_.rdp_port_check_switched, on); }
  Q_INVOKABLE void verbose_logging_switched(bool on) { call(handlers_.verbose_logging_switched, on); }
  Q_INVOKABLE void force_h264_switched(bool on) { call(handlers_.force_h264_switched, on); }
  Q_INVOKABLE void show_log_folder() { call(handlers_.show_log_folder); }

  // The C++ side fills the list through this reference; host_rows() hands the same object to QML
  // as a plain QObject pointer.
  RecordListModel& host_row_model() { return host_rows_; }
  RecordListModel& editor_form_model() { return editor_forms_; }
  QObject* host_rows() { return &host_rows_; }
  // The cast makes the variant hold a QObject pointer instead of the model's own pointer type, so
  // QML can use it without that type being registered.
  QVariant host_editor_forms() { return QVariant::fromValue(static_cast<QObject*>(&editor_forms_)); }

  bool settings_open() const { return settings_open_; }
  // QML calling settings_opened() does not change this field by itself. The property turns true
  // only when the application calls this setter.
  void set_settings_open(bool open) { set(settings_open_, open); }
  QString selected_host() const { return selected_host_; }
  void set_selected_host(const QString& key) { set(selected_host_, key); }
  int filter() const { return filter_; }
  // QML sees this value under the name sidebar_filter.
  void set_filter(int filter) { set(filter_, filter); }
  QVariant settings_form() const { return settings_form_; }
  // The map is wrapped because set() needs the field and the value to have the same type.
  // Comparing the variants compares the maps inside, so writing an equal form again raises no
  // signal.
  void set_settings_form(const QVariantMap& form) { set(settings_form_, QVariant(form)); }
  QVariant host_file_problems() const { return host_file_problems_; }
  void set_host_file_problems(const QVariantList& problems) { set(host_file_problems_, QVariant(problems)); }
  int unreadable_host_files() const { return unreadable_host_files_; }
  void set_unreadable_host_files(int count) { set(unreadable_host_files_, count); }
  QString search_text() const { return search_text_; }
  // Storing the text does not tell the application about it. The markup reports an edit separately
  // through search_edited().
  void set_search_text(const QString& value) { set(search_text_, value); }
  QString stale_password_detail() const { return stale_password_detail_; }
  void set_stale_password_detail(const QString& value) { set(stale_password_detail_, value); }
  QString stale_password_reason() const { return stale_password_reason_; }
  void set_stale_password_reason(const QString& value) { set(stale_password_reason_, value); }
  QString browsing_error() const { return browsing_error_; }
  void set_browsing_error(const QString& value) { set(browsing_error_, value); }
  QString editor_name() const { return editor_name_; }
  void set_editor_name(const QString& value) { set(editor_name_, value); }
  QString editor_host() const { return editor_host_; }
  void set_editor_host(const QString& value) { set(editor_host_, value); }
  QString editor_port() const { return editor_port_; }
  // The port is kept as text, so a half-typed or non-numeric entry can be held as it stands;
  // nothing is parsed here.
  void set_editor_port(const QString& value) { set(editor_port_, value); }
  QString editor_account() const { return editor_account_; }
  void set_editor_account(const QString& value) { set(editor_account_, value); }
  QString editor_password() const { return editor_password_; }
  void set_editor_password(const QString& value) { set(editor_password_, value); }
  QString host_apple_width() const { return host_apple_width_; }
  void set_host_apple_width(const QString& value) { set(host_apple_width_, value); }
  QString host_apple_height() const { return host_apple_height_; }
  void set_host_apple_height(const QString& value) { set(host_apple_height_, value); }
  QString host_rdp_width() const { return host_rdp_width_; }
  void set_host_rdp_width(const QString& value) { set(host_rdp_width_, value); }
  QString host_rdp_height() const { return host_rdp_height_; }
  void set_host_rdp_height(const QString& value) { set(host_rdp_height_, value); }
  QString host_rdp_program() const { return host_rdp_program_; }
  void set_host_rdp_program(const QString& value) { set(host_rdp_program_, value); }
  QString host_rdp_folder() const { return host_rdp_folder_; }
  void set_host_rdp_folder(const QString& value) { set(host_rdp_folder_, value); }
  int host_protocol() const { return host_protocol_; }
  // Can be written by QML as well as C++, and does not call the host_protocol_chosen handler in
  // either case.
  void set_host_protocol(int protocol) { set(host_protocol_, protocol); }

 signals:
  // Shared by all properties that can change, so one keystroke in editor_name makes QML read again
  // every binding that depends on any of them. Getters should therefore stay cheap and free of
  // side effects.
  void changed();

 private:
  // Static, as it needs nothing but the slot and its arguments. Forwarding lets the temporary
  // strings made by the invokables be moved into a handler that takes them by value.
  template <class F, class... A>
  static void call(const F& f, A&&... args) {
    // Calling an empty std::function throws, so the test is what lets QML run before install().
    if (f) f(std::forward<A>(args)...);
  }
  // T is deduced from both arguments and has to come out the same, which is why the form and list
  // setters build a QVariant first.
  template <class T>
  void set(T& field, const T& value) {
    // Ends the echo between markup and bridge: if a text field writes "22" over "22", nothing is
    // signalled and no binding runs again. Writing "22" over "2" signals once.
    if (field == value) return;
    // Assigned before the signal, because directly connected slots and bindings read the getter
    // during the emit and must find the new value.
    field = value;
    emit changed();
  }

  // Starts with the slots unfilled; until install() runs, the invokables have nothing to forward
  // to.
  AppBridgeHandlers handlers_;
  RecordListModel host_rows_;
  RecordListModel editor_forms_;
  bool settings_open_ = false;
  QString selected_host_;
  int filter_ = 0;
  // Starts as an empty map, not an invalid variant, so QML that looks up a member before the first
  // write gets undefined for the member instead of failing on the form itself.
  QVariant settings_form_ = QVariantMap();
  // An empty list for the same reason: its length can be read as 0 from the start.
  QVariant host_file_problems_ = QVariantList();
  int unreadable_host_files_ = 0;
  int host_protocol_ = 0;
  QString search_text_, stale_password_detail_, stale_password_reason_, browsing_error_, editor_name_, editor_host_, editor_port_, editor_account_, editor_password_, host_apple_width_, host_apple_height_, host_rdp_width_, host_rdp_height_, host_rdp_program_, host_rdp_folder_;
};

}  // namespace velmarquin::app
