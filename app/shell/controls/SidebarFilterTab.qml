import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The sidebar's selectable chip. The border is 0 px unless selected, so the chip keeps its size
// between states; the sidebar decides the selection.
Rectangle {
    id: chip
    property bool selected: false
    property string text: ""
    property real label_width: Math.ceil(label.implicitWidth)
    readonly property bool hovered: area.containsMouse
    readonly property real min_width: Math.ceil(label.implicitWidth) + 16

    signal clicked()

    implicitWidth: min_width
    implicitHeight: 22
    Layout.minimumWidth: min_width
    Layout.minimumHeight: 22
    Layout.maximumHeight: 22
    radius: 6
    color: selected ? ThemeFonts.control_fill : hovered ? ThemeFonts.hover_fill : "transparent"
    border.width: selected ? 1 : 0
    border.color: ThemeFonts.disabled_border

    Text {
        id: label
        anchors.centerIn: parent
        width: chip.label_width
        height: 22
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        color: chip.selected || chip.hovered ? ThemeFonts.text_primary : ThemeFonts.text_secondary
        text: chip.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chip.clicked()
    }
}
