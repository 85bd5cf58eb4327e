import QtQuick
import QtQuick.Controls.Basic
import Velmarquin.Theme

// An on/off switch with its label to the right. A click, Space or Return while focused, or the
// accessible toggle flips `checked` and raises `toggled`, during which `checked` reads the new
// state; afterwards `checked` follows its owner's binding again, so a toggle the owner refuses
// snaps back. Keyboard focus comes by Tab.
Item {
    id: root
    property bool checked: false
    property string text: ""
    readonly property bool has_focus: control.activeFocus

    signal toggled()

    function focus_switch() { control.forceActiveFocus(Qt.TabFocusReason) }

    implicitWidth: control.implicitWidth
    implicitHeight: control.implicitHeight

    // Holds the new state in `checked` while the owner's handler runs, then gives the owner's
    // binding back.
    Binding {
        id: relay
        target: root
        property: "checked"
        value: control.checked
        when: false
        restoreMode: Binding.RestoreBindingOrValue
    }

    function flip() {
        if (!enabled) return
        control.toggle()
        control.toggled()
    }

    Switch {
        id: control
        anchors.fill: parent
        checked: root.checked
        text: root.text
        focusPolicy: Qt.TabFocus
        spacing: 8
        padding: 0
        font.family: ThemeFonts.ui_font
        font.pixelSize: 13

        onToggled: {
            relay.when = true
            root.toggled()
            relay.when = false
        }
        Keys.onReturnPressed: root.flip()
        Keys.onEnterPressed: root.flip()

        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.onToggleAction: root.flip()
        Accessible.onPressAction: root.flip()

        indicator: Rectangle {
            x: control.leftPadding
            y: (control.height - height) / 2
            implicitWidth: 40
            implicitHeight: 20
            radius: 10
            color: !control.enabled ? "transparent" : control.checked ? ThemeFonts.accent_fill : "transparent"
            border.width: control.checked && control.enabled ? 0 : 1
            border.color: control.enabled ? ThemeFonts.text_secondary : ThemeFonts.text_disabled

            Rectangle {
                width: 12
                height: 12
                radius: 6
                y: 4
                x: control.checked ? parent.width - width - 4 : 4
                color: !control.enabled ? ThemeFonts.text_disabled
                     : control.checked ? ThemeFonts.on_accent : ThemeFonts.text_secondary
            }
            Loader {
                active: control.visualFocus
                anchors.fill: parent
                sourceComponent: ThinBorderBox { radius: 10 }
            }
        }

        contentItem: Text {
            leftPadding: control.indicator.width + control.spacing
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: control.font
            color: control.enabled ? ThemeFonts.text_primary : ThemeFonts.text_disabled
            text: control.text
        }
    }
}
