import QtQuick
import Velmarquin.Theme
import Velmarquin.Controls

// The editing core that every text field embeds: the text input, its placeholder, horizontal
// scrolling that keeps the cursor `scroll_margin` from the edges, masking, the context menu and
// the editing operations. It draws no frame; the host does, and presents it to assistive
// technology, so the input itself stays out of the accessible tree.
Item {
    id: base

    enum InputType { Text, Password, Number }

    property alias text: input.text
    property string placeholder_text: ""
    property color placeholder_color: ThemeFonts.text_disabled
    property color text_color: ThemeFonts.text_primary
    property color selected_text_color: "#FFFFFF"
    property color selection_color: ThemeFonts.selection_background
    property int input_type: TextFieldBase.Text
    property bool revealed: false
    property real scroll_margin: 0
    property alias read_only: input.readOnly
    property alias font: input.font
    readonly property bool has_focus: input.activeFocus
    readonly property bool has_selection: input.selectionStart !== input.selectionEnd
    readonly property bool is_password: input_type === TextFieldBase.Password
    // What the field shows: the mask characters while masked.
    readonly property alias display_text: input.displayText
    // The text input itself, for hosts that move the focus or read its cursor.
    readonly property Item text_input: input
    readonly property real preferred_height: Math.max(input.implicitHeight, placeholder.implicitHeight)
    // The context menu this field has open, if any.
    property MenuPopup menu_popup: null
    // Private: the scroll position of the text input.
    property real text_x: 0
    property bool replacing: false

    signal accepted(string text)
    signal edited(string text)
    // Keys reach the host first; a host that uses one sets `event.accepted`.
    signal key_pressed(var event)
    signal key_released(var event)

    function focus_input() { input.forceActiveFocus() }
    function select_all() { input.selectAll() }
    // Neither ever acts on a password field, masked or revealed.
    function cut() {
        if (!is_password) input.cut()
    }
    function copy() {
        if (!is_password && has_selection) input.copy()
    }
    function paste() { input.paste() }
    function undo() { input.undo() }
    function redo() { input.redo() }

    function set_selection_offsets(start, end) {
        input.select(TextOffsets.utf16_position(text, start), TextOffsets.utf16_position(text, end))
    }

    // Replaces the text as one edit and reports it once; the owner's binding on `text` stays.
    // A number field refuses anything but digits, whole.
    function replace_text(value) {
        if (input_type === TextFieldBase.Number && !/^[0-9]*$/.test(value)) return false
        replacing = true
        input.remove(0, input.length)
        input.insert(0, value)
        replacing = false
        edited(input.text)
        return true
    }
    function clear_text() {
        replacing = true
        input.remove(0, input.length)
        replacing = false
        edited("")
    }

    function open_menu(x, y) {
        if (menu_popup) menu_popup.close()
        menu_popup = menu_component.createObject(base, { x: x, y: y })
        menu_popup.open()
    }

    // Keeps the cursor `scroll_margin` from the left edge and `scroll_margin` + 1 (its width)
    // from the right one; the clamp on the input's x keeps a short text in place.
    function follow_cursor() {
        const p = input.cursorRectangle.x
        if (scroll_margin > text_x + p)
            text_x = scroll_margin - p
        else if (text_x + p > width - scroll_margin - 1)
            text_x = width - p - scroll_margin - 1
    }

    Component {
        id: menu_component
        TextContextMenu { field: base }
    }

    Item {
        anchors.fill: parent
        clip: true

        Text {
            id: placeholder
            anchors.fill: parent
            horizontalAlignment: input.horizontalAlignment
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: input.font
            color: base.placeholder_color
            text: base.text === "" && input.preeditText === "" ? base.placeholder_text : ""
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onPressed: (mouse) => base.open_menu(mouse.x, mouse.y)

            TextInput {
                id: input
                x: Math.min(0, Math.max(base.width - width - 1, base.text_x))
                width: Math.max(base.width - 1, contentWidth)
                height: base.height
                verticalAlignment: TextInput.AlignVCenter
                autoScroll: false
                cursorDelegate: Rectangle {
                    width: 1
                    color: base.text_color
                    visible: input.cursorVisible
                }
                activeFocusOnTab: true
                // The primary selection would take a revealed password on a mouse selection.
                selectByMouse: !base.is_password
                echoMode: base.is_password && !base.revealed ? TextInput.Password : TextInput.Normal
                validator: base.input_type === TextFieldBase.Number ? digits : null
                inputMethodHints: base.input_type === TextFieldBase.Number ? Qt.ImhDigitsOnly
                                : base.is_password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNone
                color: base.text_color
                selectedTextColor: base.selected_text_color
                selectionColor: base.selection_color
                font.family: ThemeFonts.ui_font

                onCursorRectangleChanged: base.follow_cursor()
                onTextEdited: if (!base.replacing) base.edited(text)
                onAccepted: base.accepted(text)

                Keys.priority: Keys.BeforeItem
                Keys.onPressed: (event) => {
                    // A revealed password shows in Normal mode, whose own shortcuts would copy it.
                    if (base.is_password && (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))) {
                        event.accepted = true
                        return
                    }
                    if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                        event.accepted = true
                        base.open_menu(0, 0)
                        return
                    }
                    event.accepted = false
                    base.key_pressed(event)
                }
                Keys.onReleased: (event) => {
                    event.accepted = false
                    base.key_released(event)
                }

                RegularExpressionValidator {
                    id: digits
                    regularExpression: /[0-9]*/
                }
            }
        }
    }
}
