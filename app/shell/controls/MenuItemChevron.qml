import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The body of one popup-menu entry: highlight, check mark or icon, title, shortcut text, a
// chevron for a sub-menu, or a thin line for a separator. It turns the pointer into requests to
// its row (highlight, unhighlight, activate) and never changes `highlighted` itself.
Item {
    id: body
    // { title, enabled, is_separator, has_sub_menu, checked, shortcut, icon }
    property var entry: ({})
    property bool highlighted: false
    property real corner_radius: 4
    property real horizontal_padding: 11
    property real spacing: 10
    property real icon_width: 12
    property color highlight_color: "transparent"
    property color text_color: ThemeFonts.text_primary
    property color highlighted_text_color: ThemeFonts.text_primary
    property color shortcut_color: ThemeFonts.text_secondary
    property color separator_color: ThemeFonts.card_border
    property string sub_menu_image: "chevron_right"
    // 1 highlighted, 2 disabled, 0 otherwise: the highlight wins over the disabled look.
    readonly property int visual_state: highlighted ? 1 : !enabled_entry ? 2 : 0
    readonly property bool enabled_entry: !!entry.enabled
    // When the body appeared, in milliseconds; set once.
    property real opened_at: 0
    property bool pressed_inside: false
    property bool activated_on_press: false

    signal activated(var entry, real window_y)
    signal highlight_requested()
    signal unhighlight_requested()

    Component.onCompleted: opened_at = Date.now()

    function window_y() {
        return mapToItem(null, 0, 0).y
    }
    function press() {
        if (entry.has_sub_menu && enabled_entry) {
            activated_on_press = true
            activated(entry, window_y())
        } else {
            pressed_inside = true
        }
    }
    // The release of the press that opened the menu chooses nothing: a release passes after a
    // press inside this entry, or more than 300 ms after the entry appeared. A sub-menu entry
    // that its press already activated is not activated again.
    function release(x, y, now) {
        if (activated_on_press) {
            activated_on_press = false
            return
        }
        if (!pressed_inside && now - opened_at <= 300) return
        if (x > 0 && x < width && y > 0 && y < height && enabled_entry)
            activated(entry, window_y())
    }

    Rectangle {
        anchors.fill: parent
        radius: body.corner_radius
        color: body.visual_state === 1 ? body.highlight_color : "transparent"
    }

    Loader {
        active: !!body.entry.is_separator
        y: (body.height - 1) / 2
        width: body.width
        height: 1
        sourceComponent: Rectangle { color: body.separator_color }
    }

    MouseArea {
        anchors.fill: parent
        enabled: body.enabled_entry
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPositionChanged: if (!body.highlighted) body.highlight_requested()
        onContainsMouseChanged: if (!containsMouse && body.highlighted) body.unhighlight_requested()
        onPressed: body.press()
        onReleased: (mouse) => body.release(mouse.x, mouse.y, Date.now())
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: body.horizontal_padding
        anchors.rightMargin: body.horizontal_padding
        spacing: body.spacing
        visible: !body.entry.is_separator

        Item {
            Layout.preferredWidth: body.icon_width
            Layout.fillHeight: true
            Loader {
                active: !!body.entry.checked
                anchors.centerIn: parent
                sourceComponent: Text {
                    textFormat: Text.PlainText
                    color: ThemeFonts.text_primary
                    text: "\u2713"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            IconShape {
                anchors.verticalCenter: parent.verticalCenter
                width: body.icon_width
                height: body.icon_width
                name: body.entry.icon || ""
                color: title.color
            }
        }
        Text {
            id: title
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: ThemeFonts.ui_font
            font.pixelSize: 13
            opacity: body.visual_state === 2 ? 0.5 : 1
            color: body.visual_state === 1 ? body.highlighted_text_color : body.text_color
            text: body.entry.title || ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 13
            color: body.shortcut_color
            text: body.entry.shortcut || ""
        }
        Loader {
            active: !!body.entry.has_sub_menu
            visible: active
            Layout.preferredWidth: body.icon_width
            Layout.fillHeight: true
            sourceComponent: IconShape {
                name: body.sub_menu_image
                color: title.color
            }
        }
    }
}
