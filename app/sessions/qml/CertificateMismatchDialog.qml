import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell

// The host presents a certificate other than the remembered one: both fingerprints, one above
// the other in the monospace family (the presented one brighter), Cancel and Continue. With none
// remembered yet (first use) only the presented one shows. Nothing
// takes the focus by itself, so a Return typed into the session as the dialog appears accepts
// nothing; Escape cancels through the window's key commands.
SessionPanelCard {
    id: dialog

    property SessionViewState session: SessionTabs.empty_view
    readonly property string host: session.prompt_state.certificate_host
    readonly property string remembered: session.prompt_state.remembered_fingerprint
    readonly property string presented: session.prompt_state.presented_fingerprint
    readonly property bool firstUse: session.prompt_state.certificate_first_use

    signal answered(bool accept)
    signal cancelled()

    title: firstUse ? qsTr("%1 presents a certificate not remembered yet").arg(host)
                    : qsTr("%1 presents a different certificate").arg(host)

    DialogBodyText {
        objectName: "explanation"
        width: parent.width
        text: dialog.firstUse
              ? qsTr("No TLS certificate is remembered for this host yet. Continue only if the fingerprint below is the host's; it will then be remembered.")
              : qsTr("The host's TLS certificate is not the one remembered for it. That happens when the host was reinstalled or its certificate renewed, and also when something else answers in its place. Continue only if you expected a change.")
    }

    // Both prefixes are 12 characters, so that the groups line up.
    Text {
        objectName: "remembered_line"
        visible: !dialog.firstUse
        width: parent.width
        font.family: ThemeFonts.mono_font
        font.pixelSize: 11
        color: ThemeFonts.text_secondary
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: qsTr("Remembered  %1").arg(dialog.remembered)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "presented_line"
        width: parent.width
        font.family: ThemeFonts.mono_font
        font.pixelSize: 11
        color: ThemeFonts.text_primary
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: qsTr("Presented   %1").arg(dialog.presented)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    buttons: [
        PushButton {
            objectName: "cancel_button"
            text: qsTr("Cancel")
            onClicked: dialog.cancelled()
        },
        PushButton {
            objectName: "continue_button"
            text: qsTr("Continue")
            primary: true
            onClicked: dialog.answered(true)
        }
    ]
}
