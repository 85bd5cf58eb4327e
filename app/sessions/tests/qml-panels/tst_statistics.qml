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
        id: panelComponent
        StatisticsPanel {}
    }

    Component {
        id: areaComponent
        SessionArea {
            width: 1000
            height: 700
            has_active_tab: true
            statistics_open: true
            native_video: true
        }
    }

    TestCase {
        name: "StatisticsPanel"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1

        function shown_rows(panel) {
            const rows = []
            for (let i = 0; i < 14; ++i) {
                const slot = findChild(panel, "statistics_row_" + i)
                if (slot && slot.item)
                    rows.push(i)
            }
            return rows
        }

        function row(panel, i) {
            return findChild(panel, "statistics_row_" + i).item
        }

        function test_rows_of_each_kind() {
            const panel = createTemporaryObject(panelComponent, top, { statistics: Records.statistics({ kind: 0 }) })
            compare(shown_rows(panel), [0])
            compare(row(panel, 0).value, "0×0")
            panel.statistics = Records.statistics({ kind: 1, has_audio: false })
            compare(shown_rows(panel), [0, 1, 2, 3, 4, 5, 7, 8])
            compare(row(panel, 5).value, "—")
            panel.statistics = Records.statistics({ kind: 1, has_audio: true, audio_kbps: 1250 })
            compare(shown_rows(panel), [0, 1, 2, 3, 4, 5, 6, 7, 8])
            compare(row(panel, 6).value, (russian ? "1{}3 Мбит/с" : "1{}3 Mbit/s").replace("{}", Qt.locale().decimalPoint))
            panel.statistics = Records.statistics({ kind: 2, width: 1920, height: 1080, codecs: "Tight 100%", received_kbps: 512 })
            compare(shown_rows(panel), [0, 9, 11, 12, 13])
            compare(row(panel, 0).value, "1920×1080")
            compare(row(panel, 9).label, russian ? "Кодировки" : "Encodings")
            compare(row(panel, 9).value, "Tight 100%")
            compare(row(panel, 11).label, russian ? "Приём" : "Received")
            compare(row(panel, 11).value, russian ? "512 кбит/с" : "512 kbit/s")
            const encodings = row(panel, 9)
            panel.statistics = Records.statistics({ kind: 3, codecs: "" })
            compare(shown_rows(panel), [0, 9, 10, 11, 12])
            compare(row(panel, 9), encodings, "row 9 keeps its object")
            compare(encodings.label, russian ? "Кодеки" : "Codecs")
            compare(encodings.value, "—")
        }

        // The sessions write the shown tab's figures into the object the panel holds.
        function test_a_changed_figure_reaches_its_row_in_place() {
            const figures = Records.statistics({ kind: 2, received_kbps: 512 })
            const panel = createTemporaryObject(panelComponent, top, { statistics: figures })
            const received = row(panel, 11)
            compare(received.value, russian ? "512 кбит/с" : "512 kbit/s")
            Records.rewrite(figures, { kind: 2, received_kbps: 999 })
            compare(row(panel, 11), received, "the row keeps its object")
            compare(received.value, russian ? "999 кбит/с" : "999 kbit/s")
            Records.rewrite(figures, { kind: 3 })
            compare(shown_rows(panel), [0, 9, 10, 11, 12])
        }

        function test_video_row_names_the_decoder_here() {
            const panel = createTemporaryObject(panelComponent, top, { statistics: Records.statistics({ kind: 1, h264: true }), native_video: true })
            compare(row(panel, 3).value, "H.264, FFmpeg")
        }

        function test_rows_look_and_line_up() {
            const panel = createTemporaryObject(panelComponent, top, { statistics: Records.statistics({ kind: 2, codecs: "Tight 80%, ZRLE 15%, CopyRect 5%, Raw 0%, Hextile 0%" }) })
            compare(panel.color, Qt.color("#B8000000"))
            compare(panel.radius, 8)
            const wide = row(panel, 9)
            tryVerify(() => panel.width > 250)
            compare(panel.width, panel.preferred_width)
            const caption = findChild(wide, "caption")
            const value = findChild(wide, "value")
            compare(caption.color, Qt.color("#A6FFFFFF"))
            compare(value.color, Qt.color("#FFFFFF"))
            compare(value.font.family, ThemeFonts.mono_font)
            compare(caption.font.pixelSize, 11)
            // Every value ends at the panel's inner right edge.
            const short_value = findChild(row(panel, 13), "value")
            compare(short_value.mapToItem(panel, short_value.implicitWidth, 0).x, panel.width - 10)
            compare(value.mapToItem(panel, value.implicitWidth, 0).x, panel.width - 10)
            panel.statistics = Records.statistics({ kind: 2 })
            tryCompare(panel, "width", 250)
            compare(panel.height, panel.preferred_height)
        }

        function test_the_area_places_the_panel_at_the_picture_corner() {
            const picture = { prompt: 0, live: true, picture_x: 100, picture_y: 50, picture_width: 600, picture_height: 400 }
            const record = (fields, statistics) => Records.make(Object.assign({ statistics: statistics }, fields))
            const area = createTemporaryObject(areaComponent, top, {
                session_view: record(picture, { kind: 2, width: 600, height: 400 })
            })
            const layer = findChild(area, "StatisticsLayer")
            verify(layer.item)
            tryCompare(layer, "x", 700 - 250 - 12)
            // A panel that would be narrower is drawn 250 wide.
            verify(layer.item.preferred_width < 250)
            compare(layer.item.width, 250)
            compare(layer.y, 450 - layer.item.height - 12)
            // A long text grows the panel to the left.
            const wide_codecs = { kind: 2, codecs: "x".repeat(80) }
            area.session_view = record(picture, wide_codecs)
            tryVerify(() => layer.item.width > 250)
            compare(layer.x + layer.item.width, 700 - 12)
            // A picture beyond the area: the area's corner.
            const beyond = { live: true, picture_x: 0, picture_y: 0, picture_width: 1400, picture_height: 900 }
            area.session_view = record(beyond, wide_codecs)
            compare(layer.x + layer.item.width, 1000 - 12)
            compare(layer.y + layer.item.height, 700 - 12)
            // Each condition hides it.
            area.statistics_open = false
            verify(!layer.item)
            area.statistics_open = true
            verify(layer.item)
            area.session_view = record(beyond, { kind: 0 })
            verify(!layer.item)
            area.session_view = record({ live: false }, { kind: 3 })
            verify(!layer.item)
            area.session_view = record({ live: true }, { kind: 3 })
            area.has_active_tab = false
            verify(!layer.item)
        }

        function test_the_area_hosts_the_error_overlay_while_the_prompt_is_an_error() {
            const area = createTemporaryObject(areaComponent, top, { session_view: Records.make({ prompt: 3, error_title: 3 }) })
            const layer = findChild(area, "SessionErrorLayer")
            verify(layer.item)
            verify(area.prompt_open)
            compare(layer.item.width, 1000)
            const closes = createTemporaryObject(spyComponent, top, { target: area, signalName: "close_requested" })
            mouseClick(findChild(layer.item, "close_button"))
            compare(closes.count, 1)
            area.session_view = Records.make({ prompt: 0 })
            verify(!layer.item)
            verify(!area.prompt_open)
            area.session_view = Records.make({ prompt: 3 })
            area.has_active_tab = false
            verify(!layer.item)
            verify(!area.prompt_open)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
