import QtQuick
import Velmarquin.Theme

// The grey title inside a toolbar menu button, left of its value.
Text {
    height: 28
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    maximumLineCount: 1
    font.family: ThemeFonts.ui_font
    font.pixelSize: 12
    color: ThemeFonts.text_disabled
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
