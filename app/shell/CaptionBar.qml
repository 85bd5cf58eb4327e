import QtQuick
import QtQuick.Shapes

// The window's own caption: the sidebar toggle, the session tabs, the drag spacer, and with the
// custom title bar the full-screen button and the three window buttons. Geometry is bound, not
// laid out, so the positions the window reports are settled as soon as the caption exists.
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
    readonly property real toggle_width: 34
    readonly property real button_width: 46
    readonly property real toggle_x: leading_inset
    readonly property real tabs_x: toggle_x + toggle_width
    readonly property real full_screen_x: width - (custom_title_bar ? 4 : 0) * button_width
    readonly property real buttons_x: custom_title_bar ? width - 3 * button_width : width
    // Each tab takes 200, shrinks to 120 when the row is short and grows to 240 when it is long,
    // sharing what is left with the drag spacer.
    readonly property int tab_count: tabRepeater.count
    readonly property real tab_width: {
        if (tab_count === 0)
            return 0
        const room = full_screen_x - tabs_x
        const extra = room - 200 * tab_count
        if (extra >= 0)
            return Math.min(240, 200 + extra / (tab_count + 1))
        return Math.max(120, room / tab_count)
    }
    readonly property real drag_spacer_x: tabs_x + tab_count * tab_width
    readonly property real drag_spacer_width: Math.max(0, full_screen_x - drag_spacer_x)

    signal caption_button(int code)
    signal tab_close_requested(int index)
    signal window_shell_request()
    signal tab_selected(int index)
    signal full_screen_requested()
    signal toggle_sidebar()

    color: ThemeFonts.panel_background

    HoverHandler { id: hover }

    Rectangle {
        y: 33
        width: bar.width
        height: 1
        color: ThemeFonts.divider
    }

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
        color: is_close ? (!lit ? "transparent" : down ? ThemeFonts.close_pressed : ThemeFonts.close_hover)
             : down ? ThemeFonts.field_background : lit ? ThemeFonts.hover_fill : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: clicked()
        CaptionIcon {
            anchors.centerIn: parent
            kind: button.glyph
            color: button.is_close && button.lit ? ThemeFonts.close_glyph
                 : (bar.window_focused || button.lit ? ThemeFonts.text_primary : ThemeFonts.section_caption)
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }

    Rectangle {
        id: toggle
        objectName: "toggle_sidebar"
        x: bar.toggle_x
        width: bar.toggle_width
        height: bar.height
        color: toggleArea.containsMouse ? ThemeFonts.hover_fill : "transparent"
        readonly property color tint: toggleArea.containsMouse ? ThemeFonts.text_primary : ThemeFonts.divider_active
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Toggle sidebar")
        Accessible.onPressAction: bar.toggle_sidebar()

        // A window outline, its left pane filled while the sidebar is open; drawn at 16 and shown at 20.
        Shape {
            x: 7
            y: 7
            width: 16
            height: 16
            scale: 20 / 16
            transformOrigin: Item.TopLeft
            layer.enabled: true
            layer.samples: 4
            ShapePath {
                strokeColor: toggle.tint
                strokeWidth: 1.3
                fillColor: "transparent"
                joinStyle: ShapePath.RoundJoin
                PathSvg { path: "M 3.95 3 H 12.05 A 2.2 2.2 0 0 1 14.25 5.2 V 10.8 A 2.2 2.2 0 0 1 12.05 13 H 3.95 A 2.2 2.2 0 0 1 1.75 10.8 V 5.2 A 2.2 2.2 0 0 1 3.95 3 Z" }
            }
            ShapePath {
                strokeColor: toggle.tint
                strokeWidth: 1.3
                fillColor: bar.sidebar_open ? toggle.tint : "transparent"
                joinStyle: ShapePath.RoundJoin
                PathSvg { path: bar.sidebar_open ? "M6 3H3.95A2.2 2.2 0 0 0 1.75 5.2v5.6A2.2 2.2 0 0 0 3.95 13H6Z" : "M6 3v10" }
            }
        }

        MouseArea {
            id: toggleArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: bar.toggle_sidebar()
        }
    }

    Repeater {
        id: tabRepeater
        model: bar.tabs
        delegate: SessionTabItem {
            x: bar.tabs_x + index * bar.tab_width
            width: bar.tab_width
            row_index: index
            row: Array.isArray(bar.tabs) ? modelData : model
            current_tab: bar.active_tab
            onSelect: (i) => bar.tab_selected(i)
            onClose: (i) => bar.tab_close_requested(i)
        }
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
        visible: bar.custom_title_bar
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
