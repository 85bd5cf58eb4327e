// Which colour scheme the desktop asks for. Qt 6.4 reports none, so the desktop's own setting is
// read: the GNOME/GTK "color-scheme" key when gsettings has it, else a GTK_THEME ending in ":dark";
// later changes arrive from the desktop portal's appearance settings.
#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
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

// The portal's org.freedesktop.appearance "color-scheme": 1 dark, 2 light, anything else no
// preference, which leaves the choice to the theme name.
ColorScheme scheme_from_portal(std::uint32_t value, std::string_view gtk_theme);

// The scheme as QML reads it: the desktop's at start, then each change the desktop portal
// announces, unless VELMARQUIN_COLOR_SCHEME fixes it.
class DesktopScheme final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int scheme READ scheme NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
 public:
  explicit DesktopScheme(QObject* parent = nullptr);
  int scheme() const { return static_cast<int>(scheme_); }
  bool dark() const { return scheme_ == ColorScheme::dark; }

  void set_scheme(ColorScheme scheme);
  // One SettingChanged of the portal; other namespaces and keys change nothing.
  void apply_portal_setting(const QString& name_space, const QString& key, const QVariant& value);

 signals:
  void changed();

 private:
  ColorScheme scheme_;
};

}  // namespace velmarquin::shell
