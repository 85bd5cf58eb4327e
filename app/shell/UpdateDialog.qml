import QtQuick
import QtQuick.Controls

// The update dialog, as far as the window needs it: the status line of UpdateTexts and whether
// sessions are open. Its buttons and progress fill it later.
Item {
    id: dialog

    property bool sessions_open: false

    implicitHeight: status.implicitHeight + 48

    Text {
        id: status
        objectName: "update_status"
        x: 24
        y: 24
        width: dialog.width - 48
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.family: ThemeFonts.ui_font
        font.pixelSize: 14
        font.weight: 600
        color: ThemeFonts.text_primary
        text: UpdateTexts.status_text !== undefined ? UpdateTexts.status_text : ""
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
