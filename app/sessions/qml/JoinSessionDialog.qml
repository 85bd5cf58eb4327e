import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls
import Velmarquin.Theme

// The card that asks how to join the console of the shown session's Mac: what the server
// claims about who is signed in there, up to three ways to join, Cancel and Join. The first
// offered way is chosen until the user clicks one. Join answers only with an offered way: with
// none offered it stays disabled, so the console is never taken unasked.
SessionPanelCard {
    id: dialog

    property SessionViewState session: SessionTabs.empty_view
    // The way the user clicked; empty until then.
    property string clicked_choice: ""

    readonly property bool offers_virtual_display: session.prompt_state.offers_virtual_display
    readonly property bool offers_share_asking: session.prompt_state.offers_share_asking
    readonly property bool offers_take_console: session.prompt_state.offers_take_console
    readonly property string console_user: session.prompt_state.console_user
    readonly property string default_choice: offers_virtual_display ? "virtual_display"
                                           : offers_share_asking ? "share_console_asking"
                                           : offers_take_console ? "share_console_without_asking" : ""
    // A clicked way that is no longer offered gives way to the default.
    readonly property string choice: clicked_choice !== "" && offers(clicked_choice) ? clicked_choice : default_choice

    signal answered(string key)
    signal cancelled()

    function offers(key) {
        switch (key) {
        case "virtual_display": return offers_virtual_display
        case "share_console_asking": return offers_share_asking
        case "share_console_without_asking": return offers_take_console
        default: return false
        }
    }

    title: qsTr("Join %1").arg(session.prompt_state.join_host)

    Text {
        objectName: "body_text"
        width: parent ? parent.width : 0
        font.family: ThemeFonts.ui_font
        font.pixelSize: 12
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        color: ThemeFonts.text_secondary
        text: (dialog.console_user !== ""
               ? qsTr("The Mac reports “%1” signed in at the console. That is a server claim, not a verified identity.").arg(dialog.console_user)
               : qsTr("The server did not report a console user."))
              + (dialog.session.prompt_state.choice_refused ? qsTr(" The previous choice was declined; choose again.") : "")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        model: [
            { key: "virtual_display", text: qsTr("New virtual display — their screen stays untouched") },
            { key: "share_console_asking", text: dialog.session.prompt_state.ask_only
                  ? qsTr("Ask to share the console — they are asked to accept")
                  : qsTr("Share the console, asking first") },
            { key: "share_console_without_asking", text: qsTr("Take the console — interrupts whoever is signed in") }
        ]
        Loader {
            required property var modelData
            objectName: "join_row_" + modelData.key
            active: dialog.offers(modelData.key)
            visible: active
            width: parent ? parent.width : 0
            sourceComponent: JoinOption {
                text: modelData.text
                selected: dialog.choice === modelData.key
                onClicked: dialog.clicked_choice = modelData.key
            }
        }
    }

    buttons: [
        PushButton {
            objectName: "cancel_button"
            text: qsTr("Cancel")
            onClicked: dialog.cancelled()
        },
        PushButton {
            objectName: "join_button"
            text: qsTr("Join")
            primary: true
            enabled: dialog.choice !== ""
            onClicked: if (dialog.choice !== "") dialog.answered(dialog.choice)
        }
    ]
}
