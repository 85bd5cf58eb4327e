import QtQuick
import Velmarquin.Theme
import Velmarquin.Controls

// The editing core that every text field embeds: the text input, its placeholder, horizontal
// scrolling that keeps the cursor `scroll_margin` from the edges, masking, the context menu and
// the editing operations (TextFieldCore). It draws no frame; the host does, and presents it to
// assistive technology, so the input itself stays out of the accessible tree.
TextFieldCore {
    id: base

    property alias text: input.text
    property string placeholder_text: ""
    property color placeholder_color: ThemeFonts.text_disabled
    property color text_color: ThemeFonts.text_primary
    property color selected_text_color: "#FFFFFF"
    property color selection_color: ThemeFonts.selection_background
    property alias read_only: input.readOnly
    property alias font: input.font
    readonly property bool has_focus: input.activeFocus
    readonly property bool has_selection: input.selectionStart !== input.selectionEnd
    // What the field shows: the mask characters while masked.
    readonly property alias display_text: input.displayText
    readonly property real preferred_height: Math.max(input.implicitHeight, placeholder.implicitHeight)

    // Keys reach the host before the input; a host that uses one sets `event.accepted`.
    signal key_pressed(var event)
    signal key_released(var event)

    text_input: input
    menu_component: TextContextMenu {}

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
                height: base.height
                verticalAlignment: TextInput.AlignVCenter
                autoScroll: false
                activeFocusOnTab: true
                // The primary selection would take a revealed password on a mouse selection.
                selectByMouse: !base.is_password
                echoMode: base.is_password && !base.revealed ? TextInput.Password : TextInput.Normal
                validator: base.input_type === TextFieldCore.Number ? digits : null
                inputMethodHints: base.input_type === TextFieldCore.Number ? Qt.ImhDigitsOnly
                                : base.is_password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNone
                color: base.text_color
                selectedTextColor: base.selected_text_color
                selectionColor: base.selection_color
                font.family: ThemeFonts.ui_font

                Keys.priority: Keys.BeforeItem
                Keys.onPressed: (event) => {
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
