#include "theme/color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace velmarquin::shell {

namespace {
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return std::string_view(v != nullptr ? v : "");
}

bool is_override(std::string_view value) { return value == "dark" || value == "light"; }

// Only a session that has a bus: asking for one where none runs would have libdbus launch a
// daemon of its own that outlives the program.
bool session_bus_running() {
  if (!env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const auto runtime = env("XDG_RUNTIME_DIR");
  return !runtime.empty() && QFileInfo::exists(QString::fromUtf8(runtime.data(), static_cast<qsizetype>(runtime.size())) +
                                               QStringLiteral("/bus"));
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\'' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\'' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}
}  // namespace

ColorScheme decide_color_scheme(std::string_view override_value, const std::optional<std::string>& gsettings_value,
                                std::string_view gtk_theme) {
  if (override_value == "dark") return ColorScheme::dark;
  if (override_value == "light") return ColorScheme::light;
  if (gsettings_value) {
    const auto value = trimmed(*gsettings_value);
    if (value == "prefer-dark") return ColorScheme::dark;
    if (value == "prefer-light") return ColorScheme::light;
    // "default" leaves the choice to the theme name below.
  }
  if (ends_with(gtk_theme, ":dark") || ends_with(gtk_theme, "-dark")) return ColorScheme::dark;
  if (!gtk_theme.empty()) return ColorScheme::light;
  return ColorScheme::unknown;
}

ColorScheme desktop_color_scheme() {
  const auto override_value = env("VELMARQUIN_COLOR_SCHEME");
  std::optional<std::string> gsettings_value;
  if (!is_override(override_value) && !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) {
    QProcess process;
    process.start(QStringLiteral("gsettings"),
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    // A desktop without the key (or without a session bus) answers quickly with an error.
    if (process.waitForFinished(1500) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
      gsettings_value = process.readAllStandardOutput().toStdString();
    } else if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(500);
    }
  }
  return decide_color_scheme(override_value, gsettings_value, env("GTK_THEME"));
}

ColorScheme scheme_from_portal(std::uint32_t value, std::string_view gtk_theme) {
  if (value == 1) return ColorScheme::dark;
  if (value == 2) return ColorScheme::light;
  return decide_color_scheme("", std::nullopt, gtk_theme);
}

// Takes the portal's signal as a whole message, its value being a D-Bus variant, so that
// DesktopScheme stays free of D-Bus types. The match names the portal's bus name, so no other
// client on the bus can change the scheme.
class PortalSettingsListener final : public QObject {
  Q_OBJECT
 public:
  explicit PortalSettingsListener(DesktopScheme* scheme) : QObject(scheme), scheme_(scheme) {}
 public slots:
  void setting_changed(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() != 3) return;
    scheme_->apply_portal_setting(args[0].toString(), args[1].toString(),
                                  qvariant_cast<QDBusVariant>(args[2]).variant());
  }

 private:
  DesktopScheme* scheme_;
};

DesktopScheme::DesktopScheme(QObject* parent) : QObject(parent), scheme_(desktop_color_scheme()) {
  if (is_override(env("VELMARQUIN_COLOR_SCHEME")) || !session_bus_running()) return;
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
              QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
              new PortalSettingsListener(this), SLOT(setting_changed(QDBusMessage)));
}

void DesktopScheme::set_scheme(ColorScheme scheme) {
  if (scheme_ == scheme) return;
  scheme_ = scheme;
  emit changed();
}

void DesktopScheme::apply_portal_setting(const QString& name_space, const QString& key, const QVariant& value) {
  if (name_space != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
  bool ok = false;
  const uint number = value.toUInt(&ok);
  set_scheme(scheme_from_portal(ok ? number : 0, env("GTK_THEME")));
}

}  // namespace velmarquin::shell

#include "color_scheme.moc"
