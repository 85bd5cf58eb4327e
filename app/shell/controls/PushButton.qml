import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The labelled button of every screen: plain, `primary` (filled), `destructive` (red label) or
// `compact`. Keyboard focus comes by Tab only; Return, Enter and Space click it while focused.
Rectangle {
    id: button
    property string text: ""
    property bool primary: false
    property bool destructive: false
    property bool compact: false
    readonly property bool has_focus: activeFocus
    readonly property real min_width: Math.ceil(label.implicitWidth) + (compact ? 20 : 28)
    readonly property bool hovered: enabled && area.containsMouse

    signal clicked()

    function focus_button() {
        forceActiveFocus(Qt.TabFocusReason)
    }

    implicitWidth: min_width
    implicitHeight: compact ? 20 : 28
    Layout.minimumWidth: min_width
    Layout.minimumHeight: implicitHeight
    Layout.maximumHeight: implicitHeight
    radius: compact ? 5 : 7
    border.width: has_focus ? 2 : 1

    // First matching row wins; `primary` beats `destructive`.
    color: {
        if (!enabled) return "transparent"
        if (primary) return hovered ? ThemeFonts.accent_fill_hover : ThemeFonts.accent_fill
        if (destructive && hovered) return Qt.rgba(ThemeFonts.danger_text.r, ThemeFonts.danger_text.g, ThemeFonts.danger_text.b, 0.12)
        return hovered ? ThemeFonts.hover_fill : ThemeFonts.control_fill
    }
    border.color: {
        if (!enabled) return ThemeFonts.disabled_border
        if (has_focus) return primary ? ThemeFonts.text_primary : ThemeFonts.accent
        if (primary) return hovered ? ThemeFonts.accent_fill_hover : ThemeFonts.accent_fill
        return ThemeFonts.card_border
    }

    activeFocusOnTab: enabled
    Keys.onPressed: (event) => {
        const activates = event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space
        event.accepted = activates
        if (activates)
            button.clicked()
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) button.clicked()

    Text {
        id: label
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: ThemeFonts.ui_font
        font.pixelSize: button.compact ? 12 : 13
        font.weight: ThemeFonts.weight_medium
        color: !button.enabled ? ThemeFonts.text_disabled
             : button.primary ? ThemeFonts.on_accent
             : button.destructive ? ThemeFonts.danger_text
             : ThemeFonts.text_primary
        text: button.text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
