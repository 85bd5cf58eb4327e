import QtQuick
import Velmarquin.Theme

// The small grey caption above a group of fields or rows.
Text {
    textFormat: Text.PlainText
    font.family: ThemeFonts.ui_font
    font.pixelSize: 11
    font.weight: ThemeFonts.weight_semibold
    color: ThemeFonts.section_caption
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
