import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The flat toggle of the session chrome: a 12 px label or, once `icon` names one, a 16 × 16 icon
// instead. A click, or Space or Return while it holds the focus (it takes it by Tab), asks for
// the opposite of `checked` through `toggled`; the owner decides.
Rectangle {
    id: button
    property string text: ""
    // An IconShape name; empty shows the label.
    property string icon: ""
    property bool checked: false
    readonly property bool has_icon: icon !== ""
    readonly property bool hovered: enabled && area.containsMouse
    readonly property real min_width: has_icon ? 28 : Math.ceil(label.implicitWidth) + 20
    readonly property color content_color: !enabled ? ThemeFonts.text_disabled
                                         : checked ? ThemeFonts.accent
                                         : hovered ? ThemeFonts.text_primary
                                         : ThemeFonts.text_secondary

    signal toggled(bool requested)

    activeFocusOnTab: enabled
    Keys.onPressed: (event) => {
        event.accepted = event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
        if (event.accepted)
            button.toggled(!button.checked)
    }

    implicitWidth: min_width
    implicitHeight: 28
    Layout.minimumWidth: min_width
    Layout.minimumHeight: 28
    Layout.maximumHeight: 28
    radius: 6
    color: !enabled ? "transparent"
         : checked ? ThemeFonts.checked_fill
         : hovered ? ThemeFonts.hover_fill
         : "transparent"

    Text {
        id: label
        width: button.width
        height: 28
        // Hidden behind an icon, the label still names the button to assistive technology.
        visible: !button.has_icon
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        color: button.content_color
        text: button.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        active: button.has_icon
        x: (button.width - 16) / 2
        y: 6
        width: 16
        height: 16
        sourceComponent: ToolbarButtonIcon {}
    }

    component ToolbarButtonIcon: IconShape {
        name: button.icon
        color: button.content_color
        Accessible.role: Accessible.Graphic
    }

    Loader {
        active: button.activeFocus
        anchors.fill: parent
        sourceComponent: ThinBorderBox { radius: 6 }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        onClicked: button.toggled(!button.checked)
    }
}
