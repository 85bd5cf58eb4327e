import QtQuick
import Velmarquin.Theme

// The keyboard-focus ring: a 2 px outer outline and a 1 px inner one inset by 2, in contrasting
// colours so that it shows on any background.
Item {
    id: box
    property real radius: 0

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: box.radius
        border.width: 2
        border.color: ThemeFonts.dark ? "#FFFFFF" : "#E6000000"
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        color: "transparent"
        radius: Math.max(0, box.radius - 2)
        border.width: 1
        border.color: ThemeFonts.dark ? "#B3000000" : "#FFFFFF"
    }
}
