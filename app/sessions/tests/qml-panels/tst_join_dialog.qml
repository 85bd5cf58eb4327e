import QtQuick
import QtTest
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.PanelsTest

Item {
    id: top
    width: 800
    height: 600

    Component {
        id: dialogComponent
        JoinSessionDialog {
            width: 800
            height: 600
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "JoinSessionDialog"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1
        readonly property var keys: ["virtual_display", "share_console_asking", "share_console_without_asking"]

        function record(fields) {
            const base = { prompt: 2, join_host: "mini", console_user: "", offers_virtual_display: false,
                           offers_share_asking: false, offers_take_console: false, ask_only: false, choice_refused: false }
            for (const key in fields)
                base[key] = fields[key]
            return base
        }
        function make(fields) {
            const dialog = createTemporaryObject(dialogComponent, top, { session: Records.make(record(fields)) })
            verify(dialog)
            return dialog
        }
        function part(dialog, name) { return findChild(dialog, name) }
        function row(dialog, key) { return part(dialog, "join_row_" + key).item }
        function offers(v, s, t) { return { offers_virtual_display: v, offers_share_asking: s, offers_take_console: t } }

        function test_the_default_choice_and_join() {
            const cases = [
                [offers(true, true, true), "virtual_display"],
                [offers(false, true, true), "share_console_asking"],
                [offers(false, false, true), "share_console_without_asking"],
                [offers(true, false, false), "virtual_display"],
                [offers(false, true, false), "share_console_asking"],
                [offers(false, false, false), ""],
            ]
            for (const c of cases) {
                const dialog = make(c[0])
                const spy = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "answered" })
                const join = part(dialog, "join_button")
                compare(dialog.choice, c[1], JSON.stringify(c[0]))
                for (const key of keys) {
                    compare(!!row(dialog, key), c[0][["offers_virtual_display", "offers_share_asking", "offers_take_console"][keys.indexOf(key)]])
                    if (row(dialog, key))
                        compare(row(dialog, key).selected, key === c[1])
                }
                compare(join.enabled, c[1] !== "", "Join only with a way offered")
                mouseClick(join)
                compare(spy.count, c[1] !== "" ? 1 : 0)
                if (c[1] !== "")
                    compare(spy.signalArguments[0][0], c[1])
            }
        }

        function test_a_click_picks_and_a_vanished_pick_falls_back() {
            const dialog = make(offers(true, true, true))
            const spy = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "answered" })
            mouseClick(row(dialog, "share_console_without_asking"), 380, 14)
            compare(dialog.choice, "share_console_without_asking")
            // New offers do not move a pick that is still offered.
            dialog.session = Records.make(record(offers(false, true, true)))
            compare(dialog.choice, "share_console_without_asking")
            dialog.session = Records.make(record(offers(true, true, false)))
            compare(dialog.choice, "virtual_display")
            mouseClick(part(dialog, "join_button"))
            compare(spy.signalArguments[0][0], "virtual_display")
            const cancels = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "cancelled" })
            mouseClick(part(dialog, "cancel_button"))
            compare(cancels.count, 1)
            keyClick(Qt.Key_Escape)
            compare(cancels.count, 1, "no keys of its own")
        }

        function test_texts() {
            const dialog = make(Object.assign({ console_user: "ann", choice_refused: true, ask_only: true }, offers(true, true, false)))
            const body = part(dialog, "body_text")
            compare(part(dialog, "panel_title").text, russian ? "Подключение к mini" : "Join mini")
            compare(body.text, russian
                    ? "Mac сообщает, что за консолью вошёл «ann». Это заявление сервера, а не проверенная личность. Прошлый выбор отклонён; выберите снова."
                    : "The Mac reports “ann” signed in at the console. That is a server claim, not a verified identity. The previous choice was declined; choose again.")
            dialog.session = Records.make(record({ choice_refused: true }))
            compare(body.text, russian ? "Сервер не сообщил, кто за консолью. Прошлый выбор отклонён; выберите снова."
                                       : "The server did not report a console user. The previous choice was declined; choose again.")
            dialog.session = Records.make(record(Object.assign({ ask_only: true }, offers(true, true, true))))
            compare(row(dialog, "share_console_asking").text, russian ? "Запросить доступ к консоли — пользователю придёт запрос"
                                                                     : "Ask to share the console — they are asked to accept")
            dialog.session = Records.make(record(offers(true, true, true)))
            compare(row(dialog, "share_console_asking").text, russian ? "Подключиться к консоли, спросив разрешения"
                                                                     : "Share the console, asking first")
            compare(row(dialog, "virtual_display").text, russian ? "Новый виртуальный дисплей — их экран не затрагивается"
                                                                : "New virtual display — their screen stays untouched")
            compare(row(dialog, "share_console_without_asking").text, russian ? "Подключиться к консоли — прервёт того, кто за ней работает"
                                                                             : "Take the console — interrupts whoever is signed in")
            compare(part(dialog, "join_button").text, russian ? "Подключиться" : "Join")
            compare(part(dialog, "cancel_button").text, russian ? "Отмена" : "Cancel")
        }

        function test_heights() {
            for (let n = 0; n <= 3; ++n) {
                const dialog = make(offers(n >= 1, n >= 2, n >= 3))
                const title = part(dialog, "panel_title")
                const body = part(dialog, "body_text")
                compare(dialog.natural_height, 18 + title.implicitHeight + 10 + body.height + 38 * n + 10 + 28 + 18, "rows " + n)
                compare(part(dialog, "panel_card").height, dialog.natural_height)
            }
        }

        function test_a_huge_claim_is_capped_by_the_area() {
            // The record cuts the host's text; the card stops 20 short of the area and scrolls.
            const dialog = make(Object.assign({ console_user: "u".repeat(2000) + "\u2026" }, offers(true, true, true)))
            dialog.height = 400
            tryCompare(part(dialog, "panel_card"), "height", 360)
            tryVerify(() => dialog.scrolling)
            const join = part(dialog, "join_button")
            verify(join.mapToItem(dialog, 0, join.height).y <= 400 - 20 - 18 + 0.01)
            compare(part(dialog, "panel_title").lineCount, 1)
        }

        function test_option_colours() {
            const dialog = make(offers(true, true, false))
            const was_dark = ThemeFonts.dark
            const on = row(dialog, "virtual_display")
            const off = row(dialog, "share_console_asking")
            for (const dark of [false, true]) {
                Scheme.set_dark(dark)
                compare(findChild(on, "ring").border.color, Qt.color(dark ? "#9AA0FF" : "#4A50D4"))
                compare(findChild(on, "ring").border.width, 1)
                compare(findChild(on, "dot").color, Qt.color(dark ? "#9AA0FF" : "#4A50D4"))
                compare(findChild(on, "label").color, Qt.color(dark ? "#ECEDF0" : "#1C1D21"))
                compare(findChild(off, "ring").border.color, Qt.color(dark ? "#AEB2BB" : "#4F535A"))
                compare(findChild(off, "dot").color, Qt.rgba(0, 0, 0, 0))
                compare(findChild(off, "label").color, Qt.color(dark ? "#AEB2BB" : "#4F535A"))
                on.group_has_focus = true
                compare(findChild(on, "ring").border.color, Qt.color(dark ? "#ECEDF0" : "#1C1D21"))
                compare(findChild(on, "ring").border.width, 2)
                off.group_has_focus = true
                compare(findChild(off, "ring").border.width, 1)
                on.group_has_focus = false
                off.group_has_focus = false
            }
            Scheme.set_dark(was_dark)
        }
    }
}
