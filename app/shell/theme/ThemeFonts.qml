pragma Singleton
import QtQuick
import Velmarquin.Theme

// The shared colours, font families and weights, in the order the window declares them. Each
// colour pair takes its first value in the dark scheme. Colour literals are #AARRGGBB here.
QtObject {
    readonly property color accent: dark ? "#9AA0FF" : "#4A50D4"
    readonly property color danger_text: dark ? "#E5636A" : "#C9434B"
    readonly property color close_hover: "#C42B1C"
    readonly property color close_glyph: "#FFFFFF"
    readonly property color close_pressed: "#E6C42B1C"
    readonly property color card_background: dark ? "#232428" : "#FFFFFF"
    readonly property bool dark: DesktopScheme.dark
    readonly property color divider_active: dark ? "#AEB2BB" : "#4F535A"
    readonly property color section_caption: dark ? "#868A93" : "#6B6F77"
    readonly property color accent_fill: "#5B62E8"
    readonly property color accent_fill_hover: "#6A71EE"
    readonly property color overlay_strong: "#B8000000"
    readonly property color hover_fill: dark ? "#26282D" : "#E8E8E4"
    // The caption glyphs are drawn shapes; this family only serves stray symbols.
    readonly property string icon_font: "DejaVu Sans"
    readonly property color text_primary: dark ? "#ECEDF0" : "#1C1D21"
    readonly property color black: "#000000"
    readonly property color divider: dark ? "#2E3036" : "#E0E0DB"
    readonly property color card_border: dark ? "#3D4047" : "#CDCDC7"
    readonly property int weight_medium: 500
    readonly property string mono_font: "DejaVu Sans Mono"
    readonly property color text_faint: dark ? "#6A6E77" : "#9C9F98"
    readonly property color success_text: dark ? "#5FBF8A" : "#2E8F5E"
    readonly property color on_accent: "#FFFFFF"
    readonly property color on_danger: "#FFFFFF"
    readonly property color on_accent_dim: "#A6FFFFFF"
    readonly property color field_background: dark ? "#2A2C32" : "#FFFFFF"
    readonly property string ui_font: "Inter"
    readonly property color scrim: dark ? "#73000000" : "#4D000000"
    readonly property color selection_fill: dark ? "#333547" : "#E2E3F8"
    readonly property color card_shadow: dark ? "#8C000000" : "#33000000"
    readonly property color panel_background: dark ? "#1F2024" : "#F1F1EE"
    readonly property int weight_semibold: 600
    readonly property color warning_text: dark ? "#D9A441" : "#A9750F"
    readonly property color window_background: dark ? "#17181B" : "#FBFBFA"

    // 0 unknown, 1 dark, 2 light, as the desktop reports it.
    readonly property int color_scheme: DesktopScheme.scheme
    // Names for the shared values as the controls use them.
    readonly property color text_secondary: divider_active
    readonly property color text_disabled: section_caption
    readonly property color control_fill: field_background
    readonly property color disabled_border: divider
    readonly property color checked_fill: selection_fill
    // The desktop reports no accent colour to Qt 6.4, so the fixed fallbacks always apply.
    readonly property color focus_accent: dark ? "#60CDFF" : "#005FB8"
    readonly property color selection_background: "#0078D4"
    // A border cannot be a gradient: the control-border brush's first stop is the frame, its last
    // stop the field's bottom line.
    readonly property color control_border: dark ? "#14FFFFFF" : "#0F000000"
    readonly property color control_border_bottom: dark ? "#8AFFFFFF" : "#73000000"
}
