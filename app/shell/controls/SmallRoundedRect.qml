import QtQuick
import Velmarquin.Theme

// The 7 × 7 status dot: 1 green, 2 accent, 3 red, any other kind amber.
Rectangle {
    property int kind: 0
    implicitWidth: 7
    implicitHeight: 7
    radius: 3.5
    color: kind === 1 ? ThemeFonts.success_text
         : kind === 2 ? ThemeFonts.accent
         : kind === 3 ? ThemeFonts.danger_text
         : ThemeFonts.warning_text
}
