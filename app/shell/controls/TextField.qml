import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme
import Velmarquin.Controls

// The single-line text field: a rounded frame around the editing core, a clear button while
// a focused, editable, non-password field holds text, a reveal button while a focused password
// field does, and the accent underline while focused. Return raises `accepted`. A revealed
// password is masked again as soon as the field loses the focus.
Item {
    id: field
    property alias text: editor.text
    property alias placeholder_text: editor.placeholder_text
    // TextFieldBase.Text, TextFieldBase.Password or TextFieldBase.Number.
    property alias input_type: editor.input_type
    property alias read_only: editor.read_only
    property alias revealed: editor.revealed
    property real font_size: 13
    property real min_height: 32
    // The name assistive technology reads; the field has no label of its own.
    property string accessible_name: ""
    readonly property bool has_focus: editor.has_focus
    // 1 disabled, 2 focused, 0 at rest: disabled wins over focus.
    readonly property int visual_state: !enabled ? 1 : has_focus ? 2 : 0
    // A field narrower than this keeps its width for the text: in a 70 px port field the clear
    // button would leave room for two digits.
    readonly property real clear_min_width: 96
    readonly property bool clear_shown: text !== "" && input_type !== TextFieldBase.Password && enabled
                                        && !read_only && has_focus && width >= clear_min_width
    readonly property bool reveal_shown: input_type === TextFieldBase.Password && text !== "" && has_focus
    readonly property color text_color: visual_state === 1 ? (ThemeFonts.dark ? "#5EFFFFFF" : "#5E000000")
                                      : (ThemeFonts.dark ? "#FFFFFF" : "#E6000000")
    // The editing core, for hosts that need its operations.
    readonly property TextFieldBase base: editor

    signal edited(string text)
    signal accepted(string text)

    function focus_input() { editor.focus_input() }
    function set_selection_offsets(start, end) { editor.set_selection_offsets(start, end) }

    implicitWidth: 160
    implicitHeight: Math.max(min_height, editor.preferred_height)
    Layout.minimumWidth: 160
    Layout.minimumHeight: implicitHeight

    onHas_focusChanged: if (!has_focus) editor.revealed = false

    // Assistive technology reads the shown text (never a masked password) and sets a new value
    // as one edit of the field.
    TextFieldAccess {
        id: access
        anchors.fill: parent
        core: editor
        editable: field.enabled && !field.read_only

        Accessible.role: Accessible.EditableText
        Accessible.name: field.accessible_name
        Accessible.description: field.placeholder_text
        Accessible.passwordEdit: editor.is_password && !field.revealed
        Accessible.readOnly: field.read_only
        Accessible.editable: !field.read_only

        Rectangle {
            anchors.fill: parent
            radius: 4
            border.width: 1
            border.color: ThemeFonts.control_border
            color: field.visual_state === 1 ? (ThemeFonts.dark ? "#0AFFFFFF" : "#4DF9F9F9")
                 : field.visual_state === 2 ? (ThemeFonts.dark ? "#B31E1E1E" : "#FFFFFF")
                 : (ThemeFonts.dark ? "#0FFFFFFF" : "#B3FFFFFF")
        }
        // The control-border brush's last stop: the bottom line of the frame.
        Rectangle {
            x: 4
            y: field.height - 1
            width: field.width - 8
            height: 1
            color: ThemeFonts.control_border_bottom
        }

        TextFieldBase {
            id: editor
            x: 12
            width: Math.max(1, field.width - 24 - (field.clear_shown ? 16 : 0) - (field.reveal_shown ? 16 : 0))
            height: Math.max(field.height, editor.preferred_height)
            scroll_margin: 24
            font.pixelSize: field.font_size
            text_color: field.text_color
            placeholder_color: field.visual_state === 1 ? (ThemeFonts.dark ? "#5EFFFFFF" : "#5E000000")
                             : (ThemeFonts.dark ? "#C9FFFFFF" : "#99000000")
            selected_text_color: field.visual_state === 1 ? (ThemeFonts.dark ? "#87FFFFFF" : "#FFFFFF")
                               : (ThemeFonts.dark ? "#000000" : "#FFFFFF")
            selection_color: ThemeFonts.selection_background
            onEdited: (text) => field.edited(text)
            onAccepted: (text) => field.accepted(text)
        }

        Loader {
            active: field.clear_shown
            x: editor.x + editor.width
            width: 16
            height: field.height
            sourceComponent: TextFieldClearButton {}
        }
        Loader {
            active: field.reveal_shown
            x: editor.x + editor.width + (field.clear_shown ? 16 : 0)
            width: 16
            height: field.height
            sourceComponent: TextFieldRevealButton {}
        }

        component TextFieldClearButton: TextFieldClearIcon {
            image: "dismiss"
            icon_color: field.text_color
            onClicked: {
                editor.clear_text()
                editor.focus_input()
            }
        }
        component TextFieldRevealButton: TextFieldRevealIcon {
            id: reveal
            revealed_image: "eye_off"
            hidden_image: "eye"
            icon_color: field.text_color
            onRevealedChanged: editor.revealed = revealed
            Binding {
                target: reveal
                property: "revealed"
                value: editor.revealed
            }
        }

        Rectangle {
            x: 4
            y: field.height - 2
            width: field.width - 8
            height: 2
            color: field.visual_state === 2 ? ThemeFonts.focus_accent : "transparent"
        }
    }
}
