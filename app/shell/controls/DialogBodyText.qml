import QtQuick
import Velmarquin.Theme

// The word-wrapped body text of dialogs.
Text {
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.family: ThemeFonts.ui_font
    font.pixelSize: 12
    color: ThemeFonts.text_secondary
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
