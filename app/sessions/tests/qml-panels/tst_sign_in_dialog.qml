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

    Rectangle {
        anchors.fill: parent
        color: "#123456"
    }

    Component {
        id: dialogComponent
        SignInDialog {
            width: 800
            height: 600
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "SignInDialog"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1

        function record(fields) {
            const base = { prompt: 1, sign_in_host: "studio", sign_in_detail: "studio.test:5900", sign_in_error: "",
                           sign_in_account: "", sign_in_method: 1, offers_account: false, offers_vnc_password: true,
                           offers_ask: false, offers_no_security: false, keychain_allowed: false, vnc_session: true }
            for (const key in fields)
                base[key] = fields[key]
            return base
        }
        function make(fields) {
            const dialog = createTemporaryObject(dialogComponent, top, { session: Records.make(record(fields)) })
            verify(dialog)
            waitForRendering(dialog)
            return dialog
        }
        function part(dialog, name) { return findChild(dialog, name) }
        function answers(dialog) { return createTemporaryObject(spyComponent, top, { target: dialog, signalName: "answered" }) }
        function text_of(english, russian_text) { return russian ? russian_text : english }
        function shown_rows(dialog) {
            const rows = []
            for (let k = 0; k < 4; ++k)
                if (part(dialog, "method_row_" + k).item) rows.push(k)
            return rows
        }
        function bottom_of(item) { return item.y + item.height }

        function test_offer_sets() {
            const cases = [
                { offers: { offers_vnc_password: true }, method: 1, keychain: true, rows: [], account: false, password: true,
                  save: true, submit: text_of("Sign In", "Войти") },
                { offers: { offers_account: true, offers_vnc_password: true, offers_ask: true, offers_no_security: true },
                  method: 0, keychain: true, rows: [0, 1, 2, 3], account: true, password: true, save: true,
                  submit: text_of("Sign In", "Войти") },
                { offers: { offers_vnc_password: false, offers_ask: true, offers_no_security: true }, method: 2, keychain: true,
                  rows: [2, 3], account: false, password: false, save: false, submit: text_of("Ask", "Спросить") },
                { offers: { offers_vnc_password: true, offers_no_security: true }, method: 3, keychain: true,
                  rows: [1, 3], account: false, password: false, save: false, submit: text_of("Connect", "Подключиться") },
                { offers: { offers_account: true, offers_vnc_password: false }, method: 0, keychain: false, rows: [], account: true, password: true,
                  save: false, submit: text_of("Sign In", "Войти") },
            ]
            for (const c of cases) {
                const fields = Object.assign({ sign_in_method: c.method, keychain_allowed: c.keychain }, c.offers)
                const dialog = make(fields)
                const label = "method " + c.method + " rows " + c.rows
                compare(shown_rows(dialog), c.rows, label)
                compare(part(dialog, "method_list").visible, c.rows.length > 0, label)
                compare(part(dialog, "account_field").visible, c.account, label)
                compare(part(dialog, "password_field").visible, c.password, label)
                compare(part(dialog, "save_box").visible, c.save, label)
                compare(part(dialog, "submit_button").text, c.submit, label)
                verify(part(dialog, "submit_button").primary)
                // Shown parts stand 10 apart; hidden ones leave no gap.
                const order = ["second_line", "method_list", "account_field", "password_field", "save_box"]
                    .map(name => part(dialog, name)).filter(item => item.visible)
                for (let i = 1; i < order.length; ++i)
                    compare(order[i].y, bottom_of(order[i - 1]) + 10, label + ": " + order[i].objectName)
                let content = 0
                for (const item of order)
                    content += item.height
                content += 10 * (order.length - 1)
                compare(dialog.natural_height, 18 + part(dialog, "panel_title").implicitHeight + 10 + content + 10 + 28 + 18, label)
            }
        }

        function test_labels() {
            const dialog = make({ offers_account: true, offers_vnc_password: true, offers_ask: true, offers_no_security: true,
                                  sign_in_method: 0 })
            const expected = russian
                ? ["Аккаунт macOS — имя и пароль", "Пароль VNC", "Спросить разрешения у человека за Mac", "Без защиты — сервер пускает всех"]
                : ["macOS account — name and password", "VNC password", "Ask the person at the Mac for permission", "No security — the server admits anyone"]
            for (let k = 0; k < 4; ++k)
                compare(part(dialog, "method_row_" + k).item.text, expected[k])
            compare(part(dialog, "panel_title").text, text_of("Sign in to studio", "Вход на studio"))
            const line = part(dialog, "second_line")
            compare(line.text, "studio.test:5900, " + text_of("macOS account", "аккаунт macOS"))
            dialog.session = Records.make(record({ offers_account: true, sign_in_method: 0, vnc_session: false }))
            compare(line.text, "studio.test:5900, " + text_of("Windows account", "аккаунт Windows"))
            const names = [[1, text_of("VNC password", "Пароль VNC")], [2, text_of("asking for permission", "запрос разрешения")],
                           [3, text_of("no security", "без защиты")], [7, text_of("no security", "без защиты")]]
            for (const n of names) {
                dialog.method = n[0]
                compare(line.text, "studio.test:5900, " + n[1])
            }
            compare(part(dialog, "submit_button").text, text_of("Sign In", "Войти"), "an unknown method signs in")
            compare(part(dialog, "save_box").text, text_of("Save in keyring", "Сохранить в связке ключей"))
            compare(part(dialog, "password_field").placeholder_text, text_of("Password", "Пароль"))
            compare(part(dialog, "account_field").placeholder_text, text_of("Account name", "Имя аккаунта"))
        }

        function test_a_rejection_shows_red_with_the_hosts_reason() {
            const dialog = make({ sign_in_error: "Authentication failure" })
            const line = part(dialog, "second_line")
            const reason = part(dialog, "rejection_reason")
            compare(line.text, text_of("studio.test:5900: the server rejected the account or password. Try again.",
                                       "studio.test:5900: сервер отверг аккаунт или пароль. Попробуйте ещё раз."))
            compare(line.color, ThemeFonts.danger_text)
            verify(reason.visible)
            compare(reason.text, "Authentication failure")
            dialog.session = Records.make(record({}))
            verify(!reason.visible)
            compare(line.color, ThemeFonts.text_secondary)
        }

        function test_stepping() {
            const cases = [
                { offers: { offers_account: true, offers_vnc_password: false, offers_ask: true }, start: 0,
                  keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Up, Qt.Key_Right, Qt.Key_Left], methods: [2, 0, 2, 0, 2] },
                { offers: { offers_vnc_password: true, offers_no_security: true }, start: 3,
                  keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Up], methods: [1, 3, 1] },
                { offers: { offers_account: true, offers_vnc_password: true, offers_ask: true, offers_no_security: true }, start: 0,
                  keys: [Qt.Key_Up, Qt.Key_Up, Qt.Key_Down], methods: [3, 2, 3] },
            ]
            for (const c of cases) {
                const dialog = make(Object.assign({ sign_in_method: c.start }, c.offers))
                const list = part(dialog, "method_list")
                list.forceActiveFocus(Qt.TabFocusReason)
                for (let i = 0; i < c.keys.length; ++i) {
                    keyClick(c.keys[i])
                    compare(dialog.method, c.methods[i], "start " + c.start + " key " + i)
                    verify(list.activeFocus)
                }
                const selected = part(dialog, "method_row_" + dialog.method).item
                compare(selected.group_has_focus, true)
                compare(findChild(selected, "ring").border.width, 2)
            }
        }

        function test_first_focus() {
            const cases = [
                { fields: { offers_account: true, sign_in_method: 0 }, focused: "account_field" },
                { fields: { offers_account: true, sign_in_method: 0, sign_in_account: "ann" }, focused: "password_field" },
                { fields: { sign_in_method: 1 }, focused: "password_field" },
                { fields: { offers_ask: true, sign_in_method: 2 }, focused: "" },
                { fields: { offers_no_security: true, sign_in_method: 3 }, focused: "" },
            ]
            for (const c of cases) {
                const dialog = make(c.fields)
                if (c.focused !== "") {
                    verify(part(dialog, c.focused).has_focus, c.focused)
                } else {
                    verify(dialog.activeFocus, "the card itself")
                    const cancels = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "cancelled" })
                    const answered = answers(dialog)
                    keyClick(Qt.Key_Return)
                    compare(answered.count, 0, "Return presses nothing")
                    keyClick(Qt.Key_Escape)
                    compare(cancels.count, 1)
                }
            }
        }

        function test_tab_wraps_both_ways_and_escape_cancels_everywhere() {
            const cases = [
                { fields: { offers_account: true, offers_vnc_password: true, sign_in_method: 0, keychain_allowed: true },
                  chain: ["method_list", "account_field", "password_field", "save_box", "cancel_button", "submit_button"] },
                { fields: { sign_in_method: 1 }, chain: ["password_field", "cancel_button", "submit_button"] },
                { fields: { offers_vnc_password: false, offers_ask: true, sign_in_method: 2 }, chain: ["cancel_button", "submit_button"] },
            ]
            for (const c of cases) {
                const dialog = make(c.fields)
                const cancels = createTemporaryObject(spyComponent, top, { target: dialog, signalName: "cancelled" })
                const first = part(dialog, c.chain[0])
                dialog.focus_element(first)
                for (let i = 1; i <= c.chain.length; ++i) {
                    keyClick(Qt.Key_Tab)
                    const expected = part(dialog, c.chain[i % c.chain.length])
                    verify(dialog.holds_focus(expected), c.chain + " #" + i + " Tab to " + expected.objectName + ", not " + top.Window.activeFocusItem
                           + " in " + top.Window.activeFocusItem.parent + " < " + top.Window.activeFocusItem.parent.parent)
                }
                // Shift+Tab, as the window system delivers it.
                keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
                verify(dialog.holds_focus(part(dialog, c.chain[c.chain.length - 1])), "Shift+Backtab from the first wraps")
                keyClick(Qt.Key_Backtab)
                verify(dialog.holds_focus(part(dialog, c.chain[c.chain.length - 2])), "Backtab goes back")
                for (const name of c.chain) {
                    dialog.focus_element(part(dialog, name))
                    keyClick(Qt.Key_Escape)
                }
                compare(cancels.count, c.chain.length)
            }
        }

        function test_answers_and_the_safe_form() {
            const all = { offers_account: true, offers_vnc_password: true, offers_ask: true, offers_no_security: true,
                          keychain_allowed: true, sign_in_account: "ann" }
            const cases = [
                { method: 0, expected: [0, "ann", "pw", true] },
                { method: 1, expected: [1, "", "pw", true] },
                { method: 2, expected: [2, "", "", false] },
                { method: 3, expected: [3, "", "", false] },
            ]
            for (const c of cases) {
                const dialog = make(Object.assign({ sign_in_method: 0 }, all))
                const spy = answers(dialog)
                const password = part(dialog, "password_field")
                password.focus_input()
                keyClick("p")
                keyClick("w")
                part(dialog, "save_box").toggle()
                verify(part(dialog, "save_box").checked)
                dialog.method = c.method
                mouseClick(part(dialog, "submit_button"))
                compare(spy.count, 1)
                compare(Array.from(spy.signalArguments[0]), c.expected, "method " + c.method)
                compare(password.text, "", "the field is emptied after submitting")
            }
        }

        function test_enter_moves_on_and_submits() {
            const dialog = make({ offers_account: true, sign_in_method: 0 })
            const spy = answers(dialog)
            keyClick("a")
            keyClick(Qt.Key_Return)
            verify(part(dialog, "password_field").has_focus)
            keyClick("x")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(Array.from(spy.signalArguments[0]), [0, "a", "x", false])
        }

        function test_a_click_on_a_row_picks_and_focuses() {
            const dialog = make({ offers_account: true, offers_vnc_password: true, offers_ask: true, sign_in_method: 1 })
            mouseClick(part(dialog, "method_row_0").item, 300, 14)
            compare(dialog.method, 0)
            verify(part(dialog, "account_field").has_focus)
            mouseClick(part(dialog, "method_row_2").item)
            compare(dialog.method, 2)
            verify(part(dialog, "cancel_button").activeFocus)
            // The pick survives a change of the record.
            dialog.session = Records.make(record({ offers_account: true, offers_vnc_password: true, offers_ask: true, sign_in_method: 1,
                                      sign_in_error: "again" }))
            compare(dialog.method, 2)
        }

        function test_the_account_follows_the_record_until_edited() {
            const dialog = make({ offers_account: true, sign_in_method: 0, sign_in_account: "ann" })
            const account = part(dialog, "account_field")
            compare(account.text, "ann")
            dialog.session = Records.make(record({ offers_account: true, sign_in_method: 1, sign_in_account: "bob" }))
            compare(account.text, "bob")
            compare(dialog.method, 1, "the method follows the record before a pick")
            dialog.method = 0
            account.focus_input()
            keyClick("x")
            compare(account.text, "bobx")
            dialog.session = Records.make(record({ offers_account: true, sign_in_method: 0, sign_in_account: "carl" }))
            compare(account.text, "bobx")
        }

        function test_widths() {
            const dialog = make({ offers_account: true, sign_in_method: 0 })
            const card = part(dialog, "panel_card")
            dialog.width = 300
            compare(card.width, 260)
            compare(part(dialog, "account_field").width, 224)
            dialog.width = 200
            compare(card.width, 160)
            compare(part(dialog, "account_field").width, 160)
            compare(part(dialog, "password_field").width, 160)
            dialog.width = 1000
            compare(card.width, 440)
            compare(card.x, 280)
        }

        function test_the_save_box() {
            const dialog = make({ keychain_allowed: true })
            const box = part(dialog, "save_box")
            const ring = findChild(box, "focus_ring")
            verify(!ring.item)
            box.forceActiveFocus(Qt.TabFocusReason)
            verify(ring.item)
            compare(ring.item.radius, 4)
            keyClick(Qt.Key_Space)
            verify(box.checked)
            keyClick(Qt.Key_Return)
            verify(!box.checked)
            mouseClick(box)
            verify(box.checked)
            box.enabled = false
            verify(!ring.item, "no ring while disabled")
            box.enabled = true
            box.text = ""
            verify(!findChild(box, "label").item, "an empty text leaves the box alone")
            compare(findChild(box, "box").radius, 2)
        }

        function test_no_dimming_and_no_input_below() {
            const dialog = make({})
            const image = grabImage(top)
            compare(image.pixel(186, 300), ThemeFonts.card_background, "the card's padding")
            compare(image.pixel(5, 5), Qt.color("#123456"), "nothing dims the area around the card")
        }
    }
}
