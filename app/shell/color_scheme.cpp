/*
 * Settles the colour scheme from an environment override, then the gsettings answer, then the GTK
 * theme name. The decision itself depends only on its three arguments; a separate step gathers
 * them and may wait on a child process, so constructing the QML object can block briefly.
 */
#include "color_scheme.hpp"

#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

namespace velmarquin::shell {

namespace {
// The size check comes first because the unsigned subtraction would wrap for a shorter text.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Turns the printed `'prefer-dark'` with its newline into prefer-dark. The result is a view into
// the argument, which must outlive it.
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
  // Any other theme name counts as light: "Adwaita" gives light, "Adwaita-dark" dark. Unknown is
  // left for an empty name.
  if (!gtk_theme.empty()) return ColorScheme::light;
  return ColorScheme::unknown;
}

ColorScheme desktop_color_scheme() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string_view(v != nullptr ? v : "");
  };
  const auto override_value = env("VELMARQUIN_COLOR_SCHEME");
  std::optional<std::string> gsettings_value;
  // A valid override decides alone, so no process is started for it.
  if (override_value != "dark" && override_value != "light" &&
      !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) {
    QProcess process;
    process.start(QStringLiteral("gsettings"),
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme")});
    // A desktop without the key (or without a session bus) answers quickly with an error.
    if (process.waitForFinished(1500) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
      gsettings_value = process.readAllStandardOutput().toStdString();
    } else if (process.state() != QProcess::NotRunning) {
      // Reached when the wait ran out; the process is ended and reaped before its QProcess is
      // destroyed.
      process.kill();
      process.waitForFinished(500);
    }
  }
  return decide_color_scheme(override_value, gsettings_value, env("GTK_THEME"));
}

DesktopScheme::DesktopScheme(QObject* parent) : QObject(parent), scheme_(desktop_color_scheme()) {}

}  // namespace velmarquin::shell
