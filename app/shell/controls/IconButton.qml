import QtQuick
import Velmarquin.Theme

// A square button with a 14 px glyph or, once `icon` names one, a centred 16 × 16 icon; a rounded
// highlight under the pointer. It has no label of its own.
Rectangle {
    id: button
    property string glyph: ""
    // An IconShape name; empty shows the glyph.
    property string icon: ""
    readonly property bool hovered: area.containsMouse
    readonly property color foreground: hovered ? ThemeFonts.text_primary : ThemeFonts.text_secondary

    signal clicked()

    implicitWidth: 28
    implicitHeight: 28
    radius: 7
    color: hovered ? ThemeFonts.hover_fill : "transparent"

    Loader {
        anchors.fill: parent
        active: button.icon === ""
        sourceComponent: IconButtonGlyph {}
    }
    Loader {
        active: button.icon !== ""
        x: (button.width - 16) / 2
        y: (button.height - 16) / 2
        width: 16
        height: 16
        sourceComponent: IconButtonImage {}
    }

    component IconButtonGlyph: Text {
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        font.family: ThemeFonts.ui_font
        font.pixelSize: 14
        color: button.foreground
        text: button.glyph
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component IconButtonImage: IconShape {
        name: button.icon
        color: button.foreground
        Accessible.role: Accessible.Graphic
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
