import QtQuick
import QtTest
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.PanelsTest

Item {
    id: top
    width: 1000
    height: 700

    Component {
        id: areaComponent
        SessionArea {
            width: 1000
            height: 700
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    Component {
        id: rowsComponent
        TransferRowModel {}
    }

    TestCase {
        name: "SessionArea"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1
        readonly property var part_names: ["SessionPicture", "RemotePointer", "StatisticsLayer", "NoSessionsNotice",
                                           "ConnectionProgressNotice", "SignInDialogLayer", "JoinSessionDialogLayer",
                                           "SessionErrorLayer", "CertificateDialogLayer", "SaveDialogLayer",
                                           "TransfersLayer", "ToolbarLayer"]
        property bool was_dark: false

        function initTestCase() { was_dark = ThemeFonts.dark }
        function cleanup() { Scheme.set_dark(was_dark) }

        function present_parts(area) {
            return part_names.filter((name) => {
                const part = findChild(area, name)
                return name === "SessionPicture" ? part.visible : part.active
            })
        }

        function test_parts_are_stacked_in_order_inside_the_clip() {
            const area = createTemporaryObject(areaComponent, top)
            const clip = findChild(area, "session_clip")
            verify(clip.clip)
            compare(clip.width, 1000)
            compare(clip.height, 700)
            compare(Array.from(clip.children, (child) => child.objectName), part_names)
        }

        function test_each_part_exists_exactly_while_its_condition_holds() {
            const live = { live: true, picture_x: 10, picture_y: 20, picture_width: 640, picture_height: 480 }
            const with_live = (fields) => Object.assign({}, live, fields)
            const pointer = { x: 5, y: 6, width: 16, height: 16, visible: true }
            // shown, record, pointer, statistics open, statistics kind, transfer rows, dismissed, parts, input blocked
            const cases = [
                [false, with_live({ prompt: 1, progress_stage: 3 }), pointer, true, 2, [{}], false, ["NoSessionsNotice"], false],
                [true, {}, pointer, true, 2, [], false, ["ToolbarLayer"], false],
                [true, live, pointer, true, 2, [], false,
                 ["SessionPicture", "RemotePointer", "StatisticsLayer", "ToolbarLayer"], false],
                [true, live, { visible: false }, true, 0, [], false, ["SessionPicture", "ToolbarLayer"], false],
                [true, live, pointer, false, 2, [], false, ["SessionPicture", "RemotePointer", "ToolbarLayer"], false],
                [true, { progress_stage: 3 }, pointer, true, 2, [], false, ["ConnectionProgressNotice", "ToolbarLayer"], false],
                [true, with_live({ progress_stage: 3 }), { visible: false }, false, 0, [], false, ["SessionPicture", "ToolbarLayer"], false],
                [true, { progress_stage: 3, prompt: 1 }, pointer, true, 2, [], false, ["SignInDialogLayer", "ToolbarLayer"], true],
                [true, with_live({ prompt: 2 }), { visible: false }, true, 2, [], false,
                 ["SessionPicture", "StatisticsLayer", "JoinSessionDialogLayer", "ToolbarLayer"], true],
                [true, { prompt: 3 }, pointer, true, 2, [], false, ["SessionErrorLayer", "ToolbarLayer"], true],
                [true, { prompt: 4 }, pointer, true, 2, [], false, ["CertificateDialogLayer", "ToolbarLayer"], true],
                [true, { prompt: 5 }, pointer, true, 2, [], false, ["SaveDialogLayer", "ToolbarLayer"], true],
                [true, { prompt: 6, progress_stage: 3 }, pointer, true, 2, [], false, ["ToolbarLayer"], false],
                [true, { prompt: -1 }, pointer, true, 2, [], false, ["ToolbarLayer"], false],
                [true, { prompt: 2.0000001 }, pointer, true, 2, [], false, ["JoinSessionDialogLayer", "ToolbarLayer"], true],
                [true, { progress_stage: 0.0000001 }, pointer, true, 2, [], false, ["ToolbarLayer"], false],
                [true, {}, pointer, true, 2, [{ name: "a", id: 1 }], false, ["TransfersLayer", "ToolbarLayer"], false],
                [true, {}, pointer, true, 2, [{ name: "a", id: 1 }], true, ["ToolbarLayer"], false],
            ]
            const area = createTemporaryObject(areaComponent, top, { transfers: createTemporaryObject(rowsComponent, top) })
            for (const [shown, record, pointer_rect, open, kind, rows, hidden, parts, blocked] of cases) {
                area.has_active_tab = shown
                area.session_view = Records.make(Object.assign({ statistics: { kind: kind } }, record))
                area.pointer_rect = pointer_rect
                area.statistics_open = open
                area.transfers.assign(rows)
                area.transfers_dismissed = hidden
                const label = JSON.stringify([shown, record, pointer_rect.visible, open, kind, rows.length, hidden])
                compare(present_parts(area), parts, label)
                compare(area.picture_input_blocked, blocked, label)
            }
        }

        function test_the_picture_and_pointer_take_the_rectangles_they_are_given() {
            const area = createTemporaryObject(areaComponent, top, {
                has_active_tab: true,
                session_view: Records.make({ live: true, picture_x: 12.5, picture_y: 40, picture_width: 975, picture_height: 620 }),
                pointer_rect: { x: 300, y: 200, width: 32, height: 24, visible: true }
            })
            const picture = findChild(area, "SessionPicture")
            compare([picture.x, picture.y, picture.width, picture.height], [12.5, 40, 975, 620])
            const pointer = findChild(area, "RemotePointer")
            compare([pointer.x, pointer.y, pointer.width, pointer.height], [300, 200, 32, 24])
            compare(pointer.item.width, 32)
        }

        function test_the_background_is_black_only_behind_a_live_picture() {
            const area = createTemporaryObject(areaComponent, top, { session_view: Records.make({ live: true }) })
            for (const dark of [false, true]) {
                Scheme.set_dark(dark)
                const themed = Qt.color(dark ? "#17181B" : "#FBFBFA")
                area.has_active_tab = false
                compare(area.color, themed, "no tab shown, dark " + dark)
                area.has_active_tab = true
                compare(area.color, Qt.color("#000000"), "live, dark " + dark)
                area.session_view = Records.make({ live: false, prompt: 3 })
                compare(area.color, themed, "not live, dark " + dark)
                area.session_view = Records.make({ live: true })
            }
        }

        function test_each_width_or_height_change_asks_once_for_a_new_fit() {
            const area = createTemporaryObject(areaComponent, top)
            const spy = createTemporaryObject(spyComponent, top, { target: area, signalName: "session_view_resized" })
            area.width = 800
            compare(spy.count, 1)
            area.height = 500
            compare(spy.count, 2)
            area.width = 800
            compare(spy.count, 2, "an unchanged width asks nothing")
            area.width = 640
            area.height = 480
            compare(spy.count, 4)
        }

        function test_the_empty_notice_is_centred_on_one_line() {
            const area = createTemporaryObject(areaComponent, top)
            for (const dark of [false, true]) {
                Scheme.set_dark(dark)
                const notice = findChild(area, "NoSessionsNotice").item
                compare(notice.text, russian ? "Нет открытых сеансов. Дважды щёлкните хост или введите адрес."
                                             : "No open sessions. Double-click a host or type an address.")
                compare(notice.font.pixelSize, 12)
                compare(notice.color, Qt.color(dark ? "#868A93" : "#6B6F77"))
                compare(notice.Accessible.name, notice.text)
            }
            const notice = findChild(area, "NoSessionsNotice").item
            compare(notice.x, (1000 - notice.width) / 2)
            compare(notice.y, (700 - notice.height) / 2)
            // Narrower than the text: still one line, overhanging both sides alike.
            area.width = 120
            const one_line = notice.implicitHeight
            compare(notice.height, one_line)
            verify(notice.width > 120)
            compare(notice.x, (120 - notice.width) / 2)
            compare(notice.x + notice.width, 120 - notice.x)
        }

        function test_the_progress_notice_reads_the_stage_of_the_record() {
            const area = createTemporaryObject(areaComponent, top, {
                has_active_tab: true, session_view: Records.make({ progress_stage: 3, progress_host: "studio" })
            })
            for (const dark of [false, true]) {
                Scheme.set_dark(dark)
                const notice = findChild(area, "ConnectionProgressNotice").item
                compare(notice.text, russian ? "Подключение к studio…" : "Connecting to studio…")
                compare(notice.font.pixelSize, 13)
                compare(notice.color, Qt.color(dark ? "#AEB2BB" : "#4F535A"))
                compare(notice.x, (1000 - notice.width) / 2)
                compare(notice.y, (700 - notice.height) / 2)
            }
            area.session_view = Records.make({ progress_stage: 10, retry_seconds: 5, retry_attempt: 2, retry_limit: 3 })
            const notice = findChild(area, "ConnectionProgressNotice").item
            compare(notice.text, russian ? "Связь потеряна, повтор через 5 с (попытка 2 из 3)"
                                         : "Connection lost, retrying in 5s (attempt 2 of 3)")
            // A stage without a text of its own still holds the place, empty.
            area.session_view = Records.make({ progress_stage: 40 })
            compare(findChild(area, "ConnectionProgressNotice").item.text, "")
        }

        function test_statistics_open_does_not_follow_the_shown_tab() {
            const area = createTemporaryObject(areaComponent, top, { has_active_tab: true, statistics_open: true })
            area.has_active_tab = false
            area.session_view = Records.make({ live: true })
            area.has_active_tab = true
            verify(area.statistics_open)
        }
    }
}
