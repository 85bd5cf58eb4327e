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
        id: overlayComponent
        SessionErrorOverlay {
            width: 800
            height: 600
        }
    }

    TestCase {
        name: "SessionErrorOverlay"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1

        function record(fields) {
            const base = { prompt: 3, error_title: 0, error_cause: 0, error_message: "", error_detail: "", reconnecting: false }
            for (const key in fields)
                base[key] = fields[key]
            return base
        }

        function make(fields) {
            const overlay = createTemporaryObject(overlayComponent, top, { session: Records.make(record(fields)) })
            verify(overlay)
            return overlay
        }

        function part(overlay, name) {
            return findChild(overlay, name)
        }

        function test_titles() {
            const overlay = make({})
            const title = part(overlay, "panel_title")
            for (let code = 0; code <= 12; ++code) {
                overlay.session = Records.make(record({ error_title: code }))
                compare(title.text, StatusTexts.session_error_title(code), "code " + code)
            }
            const expected = russian
                ? { 0: "Сеанс не удался", 2: "Не удалось подключиться", 3: "Соединение потеряно", 11: "Сеанс прерван", 12: "Сеанс не удался" }
                : { 0: "The session failed", 2: "Could not connect", 3: "Connection lost", 11: "Session interrupted", 12: "The session failed" }
            for (const code in expected) {
                overlay.session = Records.make(record({ error_title: Number(code) }))
                compare(title.text, expected[code], "code " + code)
            }
        }

        function test_detail_sentences_with_their_argument() {
            const overlay = make({ error_cause: 17, error_message: "0xc000006d" })
            const line = part(overlay, "detail_line")
            compare(line.item.text, russian ? "Хост отказал во входе (статус 0xc000006d)." : "The host refused the sign-in (status 0xc000006d).")
            const cases = [[41, "3"], [59, "0x0007"], [60, "0x0101"], [61, "0x0002"], [62, "0x0003"]]
            for (const c of cases) {
                overlay.session = Records.make(record({ error_cause: c[0], error_message: c[1] }))
                compare(line.item.text, StatusTexts.session_error_detail(c[0], c[1]))
                verify(line.item.text.indexOf(c[1]) >= 0, "cause " + c[0])
            }
        }

        function test_parts_come_and_go_and_the_card_closes_up() {
            const overlay = make({})
            const detail = part(overlay, "detail_line")
            const raw = part(overlay, "raw_line")
            const title = part(overlay, "panel_title")
            verify(!detail.item)
            verify(!raw.item)
            compare(overlay.card_height, 18 + title.implicitHeight + 10 + 28 + 18)
            const card = part(overlay, "panel_card")
            compare(card.height, overlay.card_height)
            compare(card.y, (600 - overlay.card_height) / 2)

            overlay.session = Records.make(record({ error_cause: 8, error_detail: " " }))
            verify(detail.item)
            verify(raw.item)
            compare(raw.item.font.family, ThemeFonts.mono_font)
            tryCompare(overlay, "card_height", 18 + title.implicitHeight + 10 + detail.height + 10 + raw.height + 10 + 28 + 18)

            // A cause without a sentence keeps its line, empty.
            overlay.session = Records.make(record({ error_cause: 64 }))
            verify(detail.item)
            compare(detail.item.text, "")
            verify(!raw.item)
            tryVerify(() => overlay.card_height > 18 + title.implicitHeight + 10 + 28 + 18)
        }

        function test_card_width_follows_the_view() {
            const overlay = make({})
            const card = part(overlay, "panel_card")
            overlay.width = 480
            compare(card.width, 440)
            compare(card.x, 20)
            overlay.width = 1000
            compare(card.width, 440)
            overlay.width = 479
            compare(card.width, 439)
            overlay.width = 300
            compare(card.width, 260)
            compare(part(overlay, "panel_title").width, 224)
        }

        function test_reconnect_is_deaf_while_reconnecting_and_close_still_works() {
            const overlay = make({ reconnecting: true })
            const closes = createTemporaryObject(spyComponent, top, { target: overlay, signalName: "close_requested" })
            const reconnects = createTemporaryObject(spyComponent, top, { target: overlay, signalName: "reconnect_requested" })
            const reconnect = part(overlay, "reconnect_button")
            const close = part(overlay, "close_button")
            verify(!reconnect.enabled)
            verify(reconnect.primary)
            mouseClick(reconnect)
            compare(reconnects.count, 0)
            mouseClick(close)
            compare(closes.count, 1)
            overlay.session = Records.make(record({ reconnecting: false }))
            mouseClick(reconnect)
            compare(reconnects.count, 1)
            // The buttons end at the card's inner right edge, Reconnect last.
            const card = part(overlay, "panel_card")
            compare(reconnect.mapToItem(card, 0, 0).x + reconnect.width, card.width - 18)
            compare(close.mapToItem(card, 0, 0).x + close.width + 8, reconnect.mapToItem(card, 0, 0).x)
            compare(reconnect.height, 28)
        }

        function test_keyboard_reaches_the_buttons() {
            const overlay = make({})
            const closes = createTemporaryObject(spyComponent, top, { target: overlay, signalName: "close_requested" })
            const reconnects = createTemporaryObject(spyComponent, top, { target: overlay, signalName: "reconnect_requested" })
            const close = part(overlay, "close_button")
            const reconnect = part(overlay, "reconnect_button")
            verify(!close.activeFocus && !reconnect.activeFocus, "nothing takes the focus by itself")
            close.focus_button()
            keyClick(Qt.Key_Space)
            compare(closes.count, 1)
            keyClick(Qt.Key_Tab)
            verify(reconnect.activeFocus)
            keyClick(Qt.Key_Return)
            compare(reconnects.count, 1)
            keyClick(Qt.Key_Escape)
            compare(closes.count, 1, "Escape does not close")
        }

        function test_a_long_reason_scrolls_and_keeps_the_buttons_in_view() {
            const overlay = make({ error_cause: 31, error_detail: "r".repeat(2000) + "\u2026" })
            overlay.height = 300
            tryCompare(overlay, "card_height", 260)
            tryVerify(() => overlay.scrolling)
            const reconnect = part(overlay, "reconnect_button")
            const bottom = reconnect.mapToItem(overlay, 0, reconnect.height).y
            verify(bottom <= 300 - 20 - 18 + 0.01, bottom)
            verify(reconnect.mapToItem(overlay, 0, 0).y >= 20)
            // Without a reason the card shrinks back.
            overlay.session = Records.make(record({ error_cause: 31 }))
            tryVerify(() => !overlay.scrolling)
            tryVerify(() => overlay.card_height < 260)
        }

        function test_a_scheme_switch_keeps_the_objects() {
            const overlay = make({ error_cause: 8, error_detail: "reset" })
            const card = part(overlay, "card")
            const detail = part(overlay, "detail_line").item
            Scheme.set_dark(true)
            compare(card.color, Qt.color("#232428"))
            compare(card.border.color, Qt.color("#3D4047"))
            compare(detail.color, Qt.color("#AEB2BB"))
            Scheme.set_dark(false)
            compare(card.color, Qt.color("#FFFFFF"))
            compare(card.border.color, Qt.color("#CDCDC7"))
            compare(detail.color, Qt.color("#4F535A"))
            compare(part(overlay, "detail_line").item, detail)
        }

        function test_the_view_beneath_takes_no_pointer_input() {
            const overlay = make({})
            const below = createTemporaryObject(clickCatcher, top)
            below.z = -1
            mouseClick(overlay, 5, 5)
            compare(below.clicks, 0)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    Component {
        id: clickCatcher
        MouseArea {
            property int clicks: 0
            anchors.fill: parent
            onClicked: ++clicks
        }
    }
}
