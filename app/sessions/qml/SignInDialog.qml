import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls
import Velmarquin.Theme

// The card that asks how to sign in to the shown session's host: the offered methods (only when
// there are two or more), the fields the chosen one needs, whether to save the password, and
// Cancel and the method's own button. It validates nothing; `answered` carries what was typed.
// The password leaves only as the argument of `answered`, and the field is emptied right after.
SessionPanelCard {
    id: dialog

    property SessionViewState session: SessionTabs.empty_view
    // Follows the record until the user picks a method.
    property int method: session.prompt_state.sign_in_method
    // Follows the record until the user first edits the field.
    property string account_text: session.prompt_state.sign_in_account

    readonly property bool offers_account: session.prompt_state.offers_account
    readonly property bool offers_vnc_password: session.prompt_state.offers_vnc_password
    readonly property bool offers_ask: session.prompt_state.offers_ask
    readonly property bool offers_no_security: session.prompt_state.offers_no_security
    readonly property int offered_count: (offers_account ? 1 : 0) + (offers_vnc_password ? 1 : 0)
                                         + (offers_ask ? 1 : 0) + (offers_no_security ? 1 : 0)
    readonly property bool lists_methods: offered_count >= 2
    readonly property bool save_offered: session.prompt_state.keychain_allowed && method < 2
    readonly property string detail: session.prompt_state.sign_in_detail
    readonly property string rejection: session.prompt_state.sign_in_error
    readonly property string method_label: {
        switch (method) {
        case 0: return session.vnc_session === false ? qsTr("Windows account") : qsTr("macOS account")
        case 1: return qsTr("VNC password")
        case 2: return qsTr("asking for permission")
        default: return qsTr("no security")
        }
    }
    readonly property string submit_label: method === 2 ? qsTr("Ask") : method === 3 ? qsTr("Connect") : qsTr("Sign In")

    signal answered(int method, string account, string password, bool save)
    signal cancelled()

    function offers(code) {
        switch (code) {
        case 0: return offers_account
        case 1: return offers_vnc_password
        case 2: return offers_ask
        default: return offers_no_security
        }
    }

    // The nearest offered method `step` away, wrapping over the four; none offered keeps it.
    function move_selection(step) {
        for (let n = 1; n <= 3; ++n) {
            const candidate = (((method + n * step) % 4) + 4) % 4
            if (offers(candidate)) {
                method = candidate
                return
            }
        }
    }

    function first_input(code) {
        return code === 0 ? account_field : code === 1 ? password_field : cancel_button
    }
    function first_element() {
        return lists_methods ? method_list : first_input(method)
    }
    function focus_element(element) {
        if (element === account_field || element === password_field) element.focus_input()
        else if (element === cancel_button) cancel_button.focus_button()
        else element.forceActiveFocus(Qt.TabFocusReason)
    }
    // The item that takes the keyboard focus for an element.
    function focus_item(element) {
        return element === account_field || element === password_field ? element.base.text_input : element
    }
    function is_backtab(event) {
        return event.key === Qt.Key_Backtab || (event.key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier))
    }
    function backtab_from(element, event) {
        if (!is_backtab(event) || first_element() !== element) return
        event.accepted = true
        submit_button.focus_button()
    }
    function holds_focus(element) {
        return element === account_field || element === password_field ? element.has_focus : element.activeFocus
    }

    // Asking and no security carry no secret: nothing typed for another method goes with them.
    function submit() {
        const carries_password = method <= 1
        const password = carries_password ? password_field.text : ""
        dialog.answered(method, method === 0 ? account_field.text : "", password, carries_password && save_box.checked)
        password_field.text = ""
    }

    // Where the keyboard starts: the first empty field of an account, the password, or the card
    // itself for methods without fields, so that Escape and Tab work and Return presses nothing.
    function take_initial_focus() {
        if (method === 0 && account_field.text === "") account_field.focus_input()
        else if (method <= 1) password_field.focus_input()
        else dialog.forceActiveFocus(Qt.OtherFocusReason)
    }

    title: qsTr("Sign in to %1").arg(session.prompt_state.sign_in_host)

    Component.onCompleted: take_initial_focus()

    // Escape from wherever the focus is inside the card: no element takes it.
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            dialog.cancelled()
        }
    }
    // The wrap between the primary button and the first element. A focusable element moves the
    // focus on Tab itself, before its parents see the key, so the wrap is each element's own key
    // navigation; a field's comes from its key hook.
    Connections {
        target: account_field.base
        function onKey_pressed(event) { dialog.backtab_from(account_field, event) }
    }
    Connections {
        target: password_field.base
        function onKey_pressed(event) { dialog.backtab_from(password_field, event) }
    }

    Text {
        objectName: "second_line"
        width: parent ? parent.width : 0
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: dialog.rejection !== "" ? ThemeFonts.danger_text : ThemeFonts.text_secondary
        text: dialog.rejection !== ""
              ? qsTr("%1: the server rejected the account or password. Try again.").arg(dialog.detail)
              : qsTr("%1, %2").arg(dialog.detail).arg(dialog.method_label)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The host's own words for the refusal.
    Text {
        objectName: "rejection_reason"
        visible: dialog.rejection !== ""
        width: parent ? parent.width : 0
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        color: ThemeFonts.danger_text
        text: dialog.rejection
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FocusScope {
        id: method_list
        objectName: "method_list"
        visible: dialog.lists_methods
        enabled: dialog.lists_methods
        activeFocusOnTab: dialog.lists_methods
        width: parent ? parent.width : 0
        height: method_column.implicitHeight
        KeyNavigation.backtab: submit_button

        Keys.onPressed: (event) => {
            const back = event.key === Qt.Key_Up || event.key === Qt.Key_Left
            const forward = event.key === Qt.Key_Down || event.key === Qt.Key_Right
            event.accepted = back || forward
            if (back || forward)
                dialog.move_selection(back ? -1 : 1)
        }

        Column {
            id: method_column
            width: parent.width
            Repeater {
                model: [qsTr("macOS account — name and password"), qsTr("VNC password"),
                        qsTr("Ask the person at the Mac for permission"), qsTr("No security — the server admits anyone")]
                Loader {
                    required property int index
                    required property string modelData
                    objectName: "method_row_" + index
                    active: dialog.lists_methods && dialog.offers(index)
                    visible: active
                    width: method_column.width
                    sourceComponent: JoinOption {
                        width: method_column.width
                        text: modelData
                        selected: dialog.method === index
                        group_has_focus: method_list.activeFocus
                        onClicked: {
                            dialog.method = index
                            dialog.focus_element(dialog.first_input(index))
                        }
                    }
                }
            }
        }
    }

    TextFieldVariant {
        id: account_field
        objectName: "account_field"
        visible: dialog.method === 0
        width: Math.max(parent ? parent.width : 0, 160)
        placeholder_text: qsTr("Account name")
        accessible_name: placeholder_text
        text: dialog.account_text
        onEdited: (text) => dialog.account_text = text
        onAccepted: password_field.focus_input()
    }

    TextFieldVariant {
        id: password_field
        objectName: "password_field"
        visible: dialog.method <= 1
        width: Math.max(parent ? parent.width : 0, 160)
        placeholder_text: qsTr("Password")
        accessible_name: placeholder_text
        input_type: TextFieldBase.Password
        onAccepted: dialog.submit()
    }

    SaveCheckBox {
        id: save_box
        objectName: "save_box"
        visible: dialog.save_offered
        width: parent ? parent.width : 0
        height: visible ? Math.max(implicitHeight, 18) : 0
        text: qsTr("Save in keyring")
    }

    buttons: [
        PushButton {
            id: cancel_button
            objectName: "cancel_button"
            text: qsTr("Cancel")
            KeyNavigation.backtab: dialog.first_element() === cancel_button ? submit_button : null
            onClicked: dialog.cancelled()
        },
        PushButton {
            id: submit_button
            objectName: "submit_button"
            text: dialog.submit_label
            primary: true
            KeyNavigation.tab: dialog.focus_item(dialog.first_element())
            onClicked: dialog.submit()
        }
    ]
}
