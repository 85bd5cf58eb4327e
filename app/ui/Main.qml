import QtQuick
import QtQuick.Window

// The main window. Later parts fill the sidebar, the tab strip and the session view.
Window {
    id: root
    title: "Velmarquin"
    width: 1100
    height: 700
    minimumWidth: 640
    minimumHeight: 420
    visible: false
    color: "#202020"

    property bool sidebar_open: true
    property real sidebar_width: 300
    property real sidebar_min_width: 230
    property real sidebar_max_width: 560
    property bool is_macos: false
    property bool custom_title_bar: true
    readonly property real caption_height: 34

    function report_title_bar_geometry() {
        Shell.caption_geometry(0, 0, root.width, root.width, caption_height)
    }

    Rectangle {
        id: sidebar
        visible: root.sidebar_open
        width: Math.max(root.sidebar_min_width, Math.min(root.sidebar_max_width, root.sidebar_width))
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        color: "#2b2b2b"
    }

    Text {
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: sidebar.visible ? sidebar.width / 2 : 0
        text: "Velmarquin"
        color: "#d0d0d0"
        font.pixelSize: 28
        textFormat: Text.PlainText
    }
}
