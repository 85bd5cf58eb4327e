// Which colour scheme the desktop asks for. Qt 6.4 reports none, so the desktop's own setting is
// read: the GNOME/GTK "color-scheme" key when gsettings has it, else a GTK_THEME ending in ":dark".
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmarquin::shell {

// 0 unknown, 1 dark, 2 light: every value but 1 gives the light colours.
enum class ColorScheme : int { unknown = 0, dark = 1, light = 2 };

// override_value: VELMARQUIN_COLOR_SCHEME ("dark" or "light"; anything else is ignored);
// gsettings_value: the printed value of org.gnome.desktop.interface color-scheme, when read.
ColorScheme decide_color_scheme(std::string_view override_value,
                                const std::optional<std::string>& gsettings_value,
                                std::string_view gtk_theme);

// Reads the environment and asks gsettings (bounded wait); for the running desktop.
ColorScheme desktop_color_scheme();

// The scheme as QML reads it; chosen once, when the UI starts.
class DesktopScheme final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int scheme READ scheme CONSTANT)
  Q_PROPERTY(bool dark READ dark CONSTANT)
 public:
  explicit DesktopScheme(QObject* parent = nullptr);
  int scheme() const { return static_cast<int>(scheme_); }
  bool dark() const { return scheme_ == ColorScheme::dark; }

 private:
  ColorScheme scheme_;
};

}  // namespace velmarquin::shell
