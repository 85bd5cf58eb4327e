import QtQuick
import QtQuick.Controls.Basic
import Velmarquin.Theme

// One row of a toolbar menu's list: the current entry's label in the accent colour at 500, a
// fill while hovered or picked with the keys. A click chooses its value and closes the list;
// while the menu's entries are disabled the row is grey, chooses nothing and shows the menu's
// note as its tool tip.
Rectangle {
    id: row
    // The ToolbarMenuPopup that holds the row.
    property Popup popup: null
    property string label: ""
    property int value: 0
    readonly property bool is_current: popup !== null && value === popup.button.current_index
    readonly property bool highlighted: popup !== null && popup.highlighted_value === value
    readonly property real natural_width: Math.ceil(label_text.implicitWidth) + 24
    readonly property bool usable: popup === null || popup.button.entries_enabled

    implicitWidth: natural_width
    implicitHeight: 26
    radius: 5
    color: highlighted && usable ? ThemeFonts.hover_fill : "transparent"

    Text {
        id: label_text
        x: 12
        width: row.width - 24
        height: 26
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        font.weight: row.is_current ? ThemeFonts.weight_medium : Font.Normal
        color: !row.usable ? ThemeFonts.text_disabled
             : row.is_current ? ThemeFonts.accent : row.highlighted ? ThemeFonts.text_primary : ThemeFonts.text_secondary
        text: row.label
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onContainsMouseChanged: {
            if (containsMouse) row.popup.highlighted_value = row.value
            else if (row.highlighted) row.popup.highlighted_value = -1
        }
        onClicked: if (row.usable) row.popup.choose(row.value)
    }

    ToolTip {
        objectName: "entry_note"
        visible: !row.usable && row.highlighted && text !== ""
        delay: area.containsMouse ? 500 : 0
        text: row.popup !== null ? row.popup.button.entries_note : ""
    }
}
