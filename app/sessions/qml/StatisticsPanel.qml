import QtQuick
import Velmarquin.Theme
import Velmarquin.Shell

// Live figures of the shown session over its picture: the Picture row, then the rows the
// session's kind has. Takes no input; the host places it by its preferred size.
Rectangle {
    id: panel

    property SessionStatisticsState statistics: null
    property bool native_video: false
    readonly property int kind: statistics ? statistics.kind : 0
    // Read in each row's bindings, so that its texts follow any change of the figures (a property
    // holding the same object would not signal again).
    function figures() { return statistics ? statistics.figures : null }
    readonly property real preferred_width: 20 + rows.implicitWidth
    readonly property real preferred_height: 20 + rows.implicitHeight

    width: Math.max(250, preferred_width)
    height: preferred_height
    radius: 8
    color: ThemeFonts.overlay_strong

    Column {
        id: rows
        x: 10
        y: 10
        spacing: 3

        Repeater {
            model: 14
            Loader {
                id: slot
                required property int index
                objectName: "statistics_row_" + index
                active: StatisticsTexts.row_shown(index, panel.figures())
                visible: active
                sourceComponent: StatisticsRow {
                    available_width: panel.width - 20
                    label: StatisticsTexts.label(slot.index, panel.kind)
                    value: StatisticsTexts.value(slot.index, panel.figures(), panel.native_video)
                }
            }
        }
    }
}
