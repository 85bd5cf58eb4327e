import QtQuick

// The window's own caption, as far as the window needs it: the sidebar toggle, the drag spacer,
// the full-screen button and, with the custom title bar, the three window buttons. The session
// tabs fill it later. Geometry is bound, not laid out, so the positions the window reports are
// settled as soon as the caption exists.
Rectangle {
    id: bar

    property bool window_focused: false
    property bool custom_title_bar: false
    property int hovered_button: 0
    property bool button_pressed: false
    property int active_tab: -1
    property bool full_screen: false
    property real leading_inset: 0
    property bool maximized: false
    property bool sidebar_open: false
    property var tabs: []
    property bool is_macos: false

    readonly property bool hovered: hover.hovered
    readonly property real button_width: 46
    readonly property real toggle_x: leading_inset
    readonly property real drag_spacer_x: toggle_x + button_width
    readonly property real full_screen_x: width - (custom_title_bar ? 4 : 1) * button_width
    readonly property real drag_spacer_width: Math.max(0, full_screen_x - drag_spacer_x)
    readonly property real buttons_x: custom_title_bar ? width - 3 * button_width : width

    signal caption_button(int code)
    signal tab_close_requested(int index)
    signal window_shell_request()
    signal tab_selected(int index)
    signal full_screen_requested()
    signal toggle_sidebar()

    color: ThemeFonts.window_background

    HoverHandler { id: hover }

    component CaptionButton: Rectangle {
        id: button
        property string glyph
        property string label
        property int code: 0
        property bool is_close: false
        signal clicked()
        readonly property bool lit: area.containsMouse || (code !== 0 && bar.hovered_button === code)
        readonly property bool down: area.pressed || (lit && code !== 0 && bar.button_pressed)
        width: bar.button_width
        height: bar.height
        color: !lit ? "transparent" : (is_close ? (down ? ThemeFonts.close_pressed : ThemeFonts.close_hover) : ThemeFonts.hover_fill)
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: clicked()
        CaptionIcon {
            anchors.centerIn: parent
            kind: button.glyph
            color: button.is_close && button.lit ? ThemeFonts.close_glyph
                 : (bar.window_focused ? ThemeFonts.text_primary : ThemeFonts.section_caption)
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }

    CaptionButton {
        objectName: "toggle_sidebar"
        x: bar.toggle_x
        glyph: "sidebar"
        label: qsTr("Toggle sidebar")
        onClicked: bar.toggle_sidebar()
    }

    MouseArea {
        objectName: "drag_spacer"
        x: bar.drag_spacer_x
        width: bar.drag_spacer_width
        height: bar.height
        onPressed: bar.window_shell_request()
    }

    CaptionButton {
        objectName: "full_screen"
        x: bar.full_screen_x
        glyph: bar.full_screen ? "exit_full_screen" : "full_screen"
        label: bar.full_screen ? qsTr("Exit full screen") : qsTr("Full screen")
        onClicked: bar.full_screen_requested()
    }

    Item {
        objectName: "caption_buttons"
        visible: bar.custom_title_bar
        x: bar.buttons_x
        width: 3 * bar.button_width
        height: bar.height
        CaptionButton {
            x: 0
            code: 1
            glyph: "minimize"
            label: qsTr("Minimize")
            onClicked: bar.caption_button(1)
        }
        CaptionButton {
            x: bar.button_width
            code: 2
            visible: !bar.full_screen
            glyph: bar.maximized ? "restore" : "maximize"
            label: bar.maximized ? qsTr("Restore") : qsTr("Maximize")
            onClicked: bar.caption_button(2)
        }
        CaptionButton {
            x: 2 * bar.button_width
            code: 3
            is_close: true
            glyph: "close"
            label: qsTr("Close")
            onClicked: bar.caption_button(3)
        }
    }
}
