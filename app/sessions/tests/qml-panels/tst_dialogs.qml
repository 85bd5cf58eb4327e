import QtQuick
import QtTest
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.PanelsTest

Item {
    id: top
    width: 480
    height: 600

    readonly property string fingerprint: "AB12 CD34 EF56 7890 AB12 CD34 EF56 7890 AB12 CD34 EF56 7890 AB12 CD34 EF56 7890"

    Component {
        id: certificateComponent
        CertificateMismatchDialog { width: 480; height: 600 }
    }

    Component {
        id: saveComponent
        SaveDraggedFilesDialog { width: 480; height: 600 }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "SessionDialogs"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1

        function spy(target, name) {
            return createTemporaryObject(spyComponent, top, { target: target, signalName: name })
        }

        function test_certificate_dialog_shows_both_fingerprints() {
            const dialog = createTemporaryObject(certificateComponent, top, { session: Records.make({
                prompt: 4, certificate_host: "build-server", remembered_fingerprint: top.fingerprint, presented_fingerprint: top.fingerprint }) })
            compare(findChild(dialog, "panel_title").text, russian ? "build-server предъявляет другой сертификат" : "build-server presents a different certificate")
            compare(findChild(dialog, "panel_card").width, 440)
            const remembered = findChild(dialog, "remembered_line")
            const presented = findChild(dialog, "presented_line")
            compare(remembered.text, (russian ? "Запомнен    " : "Remembered  ") + top.fingerprint)
            compare(presented.text, (russian ? "Предъявлен  " : "Presented   ") + top.fingerprint)
            compare(remembered.width, 404)
            // Too wide for one line at 404 px: it breaks at a space between groups.
            compare(remembered.lineCount, 2)
            verify(remembered.contentWidth <= 404)
            compare(remembered.font.family, ThemeFonts.mono_font)
            compare(presented.color, ThemeFonts.text_primary)
            compare(remembered.color, ThemeFonts.text_secondary)

            dialog.session = Records.make({ prompt: 4, certificate_host: "build-server" })
            compare(remembered.text, russian ? "Запомнен    " : "Remembered  ")
            compare(presented.text, russian ? "Предъявлен  " : "Presented   ")
            compare(remembered.lineCount, 1)
        }

        function test_certificate_dialog_on_first_use_shows_only_the_presented_one() {
            const dialog = createTemporaryObject(certificateComponent, top, { session: Records.make({
                prompt: 4, certificate_host: "rdp-host", certificate_first_use: true, presented_fingerprint: top.fingerprint }) })
            compare(findChild(dialog, "panel_title").text, russian ? "rdp-host предъявляет ещё не запомненный сертификат"
                                                                   : "rdp-host presents a certificate not remembered yet")
            compare(findChild(dialog, "explanation").text, russian
                    ? "Для этого хоста ещё не запомнен TLS-сертификат. Продолжайте, только если отпечаток ниже принадлежит этому хосту; тогда он будет запомнен."
                    : "No TLS certificate is remembered for this host yet. Continue only if the fingerprint below is the host's; it will then be remembered.")
            verify(!findChild(dialog, "remembered_line").visible)
            compare(findChild(dialog, "presented_line").text, (russian ? "Предъявлен  " : "Presented   ") + top.fingerprint)
        }

        function test_certificate_dialog_takes_no_focus_and_answers_by_its_buttons() {
            const dialog = createTemporaryObject(certificateComponent, top, { session: Records.make({ prompt: 4, certificate_host: "h" }) })
            const answers = spy(dialog, "answered")
            const cancels = spy(dialog, "cancelled")
            const cancel = findChild(dialog, "cancel_button")
            const go = findChild(dialog, "continue_button")
            verify(go.primary)
            verify(!cancel.primary)
            verify(!cancel.activeFocus && !go.activeFocus)
            keyClick(Qt.Key_Return)
            compare(answers.count, 0, "a Return into the session accepts nothing")
            mouseClick(cancel)
            compare(cancels.count, 1)
            mouseClick(go)
            compare(answers.count, 1)
            compare(answers.signalArguments[0][0], true)
        }

        function test_save_dialog_titles() {
            const dialog = createTemporaryObject(saveComponent, top, { session: Records.make({
                prompt: 5, save_item_count: 1, save_item_name: "report.pdf", host_name: "studio" }) })
            const title = findChild(dialog, "panel_title")
            compare(title.text, russian ? "Сохранить «report.pdf»" : "Save “report.pdf”")
            compare(findChild(dialog, "message").text, russian ? "Перетащено с studio. Выберите, куда сохранить." : "Dragged out of studio. Choose where to save.")
            dialog.session = Records.make({ prompt: 5, save_item_count: 3, save_item_name: "", host_name: "studio" })
            compare(title.text, russian ? "Сохранить объекты: 3" : "Save 3 items")
            // A long name stays on one line.
            dialog.session = Records.make({ prompt: 5, save_item_count: 1, save_item_name: "n".repeat(300) })
            compare(title.lineCount, 1)
            verify(title.truncated)
        }

        function test_save_dialog_primary_button_with_and_without_a_folder() {
            const dialog = createTemporaryObject(saveComponent, top, { session: Records.make({ prompt: 5, save_item_count: 2 }) })
            const answers = spy(dialog, "answered")
            const cancels = spy(dialog, "cancelled")
            const choose = findChild(dialog, "choose_folder_button")
            const slot = findChild(dialog, "SaveToFolderButton")
            const card = findChild(dialog, "panel_card")
            verify(choose.primary)
            verify(!slot.item)
            compare(choose.mapToItem(card, choose.width, 0).x, card.width - 18)
            mouseClick(choose)
            compare(answers.signalArguments[0][0], true)

            dialog.session = Records.make({ prompt: 5, save_item_count: 2, save_folder_name: "Downloads" })
            verify(slot.item)
            verify(!choose.primary)
            verify(slot.item.primary)
            compare(slot.item.text, russian ? "Сохранить в «Downloads»" : "Save to “Downloads”")
            tryVerify(() => slot.item.mapToItem(card, slot.item.width, 0).x === card.width - 18)
            mouseClick(slot.item)
            compare(answers.count, 2)
            compare(answers.signalArguments[1][0], false)
            mouseClick(findChild(dialog, "cancel_button"))
            compare(cancels.count, 1)
        }

        function test_cards_keep_the_width_rule() {
            const dialog = createTemporaryObject(saveComponent, top, { session: Records.make({ prompt: 5 }) })
            const card = findChild(dialog, "panel_card")
            compare(card.width, 440)
            dialog.width = 400
            compare(card.width, 360)
        }
    }
}
