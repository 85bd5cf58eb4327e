import QtQuick
import Velmarquin.Sessions
import QtQuick.Layouts
import Velmarquin.Theme

// Controlling the host or only watching it. A click asks for its segment's mode, even the
// one already shown.
Rectangle {
    id: view_switch
    property SessionViewState session: SessionTabs.empty_view
    readonly property bool connected: session.toolbar.connected
    readonly property bool observing: session.toolbar.observing

    signal view_only_switched(bool on)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: 28
    Layout.minimumWidth: implicitWidth
    Layout.minimumHeight: 28
    Layout.maximumHeight: 28
    radius: 8
    color: ThemeFonts.hover_fill

    RowLayout {
        id: segments
        x: 2
        y: 2
        width: Math.max(0, view_switch.width - 4)
        height: 24
        spacing: 1

        ControlViewSegment {
            objectName: "control_segment"
            Layout.fillWidth: true
            text: qsTr("Control")
            selected: !view_switch.observing
            enabled: view_switch.connected
            onClicked: view_switch.view_only_switched(false)
        }
        ControlViewSegment {
            objectName: "view_segment"
            Layout.fillWidth: true
            text: qsTr("View")
            selected: view_switch.observing
            enabled: view_switch.connected
            onClicked: view_switch.view_only_switched(true)
        }
    }
}
