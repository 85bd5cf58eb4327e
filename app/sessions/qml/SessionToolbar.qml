import QtQuick
import Velmarquin.Sessions
import QtQuick.Layouts
import QtQuick.Shapes
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell

// The bar hanging from the top edge of the session area: a small handle at rest, the session's
// controls once engaged (pinned, under the pointer, lingering after the pointer left, or a menu
// open, or the keyboard focus inside). It keeps no session state: it shows `session` and asks
// through its signals. Tab reaches the collapsed handle, which opens the bar, and then each
// control in turn; keys typed with the pointer over the picture still go to the host.
Item {
    id: bar

    // Read from the session area.
    property SessionViewState session: SessionTabs.empty_view
    property list<string> displays: []
    property real position: 0.5
    property real top_offset: 0
    property real area_width: 0
    property bool on_windows: true
    property bool statistics_shown: false
    // False while a prompt over the session holds the keys: Tab then stays with the prompt.
    property bool tab_reachable: true
    // How long the bar stays open after the pointer left it, in ms.
    property int linger_interval: 2500

    property bool pinned: false
    property bool revealed: false
    // Written by the menus with their popups' state.
    property bool display_menu_open: false
    property bool quality_menu_open: false
    property bool keyboard_menu_open: false
    readonly property bool menu_open: display_menu_open || quality_menu_open || keyboard_menu_open
    readonly property bool hovered: hover.hovered
    // The keyboard focus is on the handle or a control of the bar.
    readonly property bool keyboard_inside: {
        for (let item = Window.activeFocusItem; item; item = item.parent) {
            if (item === bar)
                return true
        }
        return false
    }
    readonly property bool engaged: pinned || hovered || revealed || menu_open || keyboard_inside
    readonly property SessionViewState record: session
    readonly property alias linger_running: linger_timer.running
    // Set where the area cannot hold the row even without the security note: the note goes,
    // the menus drop their titles and the session title may shorten, so that every control
    // keeps its whole width inside the area. The dot stays and shows the note as its tool tip.
    property bool compact: false
    // Set where even the compact row is wider than the area: the cells that do not fit go on a
    // second line below the first, in their order, and the bar grows by that line.
    property bool wrapped: false
    // How many of `cells` the first line holds while wrapped.
    property int first_line_count: 0
    readonly property var cells: [pin, title_text, display_menu, quality_menu, keyboard_menu, curtain, control_view,
                                  ctrl_alt_del, security_dot, security_note, statistics]

    signal rectangle_changed(real x, real y, real width, real height)
    signal position_dragged(real position)
    signal statistics_switched(bool on)
    signal reserved_combination()
    signal curtain_switched(bool on)
    signal display_chosen(int index)
    signal keyboard_chosen(int index)
    signal quality_chosen(int index)
    signal view_only_switched(bool on)

    // Where a drag by dx puts the bar's centre, as a fraction of the area's width; an area
    // without width keeps the position.
    function dragged_position(dx) {
        if (!(area_width > 0))
            return position
        return Math.max(0, Math.min(1, (x + width / 2 + dx) / area_width))
    }

    function report_rectangle() {
        rectangle_changed(x, y, width, height)
    }

    // Set while the row changes width under the pointer (or under an open menu): the bar keeps its
    // left edge there until the pointer has left it and no menu is open, so the control just used
    // stays where it was. NaN: the bar is centred at `position`.
    property real held_x: NaN
    // The session title's width when the edge was taken: a shortened title would otherwise take
    // the room a vanished cell left and push the controls after it sideways.
    property real held_title_width: NaN
    onHeld_xChanged: {
        if (isNaN(held_x))
            held_title_width = NaN
        else if (isNaN(held_title_width))
            held_title_width = title_text.width
    }
    // Cleared when the pointer's arrival opened the bar: the controls that appeared under the
    // resting pointer take no click until it moves, so a click meant for the handle goes nowhere.
    property bool armed: true
    property point arrival: Qt.point(0, 0)

    readonly property real centred_x: Math.max(0, Math.min(position * area_width - width / 2,
                                                            Math.max(area_width - width, 0)))
    x: isNaN(held_x) ? centred_x : Math.max(0, Math.min(held_x, Math.max(area_width - width, 0)))
    y: top_offset
    // Engaged, as wide as the row, but never wider than an area that has a width: there the
    // security note gives way, so that every control stays inside the area.
    readonly property real row_width: Math.max(0, Math.max(contents.implicitWidth,
                                                           wrapped ? second_line.implicitWidth : 0) + 20)
    width: engaged ? (area_width > 0 ? Math.min(row_width, area_width) : row_width) : 160
    // The row width the bar last took, to tell a row that changed from the one the bar opens to.
    property real last_row_width: 0
    onRow_widthChanged: {
        const shown = area_width > 0 ? Math.min(last_row_width, area_width) : last_row_width
        last_row_width = row_width
        if (engaged && (hovered || menu_open) && isNaN(held_x) && Math.abs(width - shown) < 0.5)
            held_x = x
        Qt.callLater(fit)
    }
    // A pinned bar stays engaged without the pointer, so the edge goes with the pointer.
    onHoveredChanged: if (!hovered && !menu_open) held_x = NaN
    onMenu_openChanged: if (!menu_open && !hovered) held_x = NaN
    onArea_widthChanged: Qt.callLater(fit)
    Component.onCompleted: {
        fit()
        report_rectangle()
    }

    // Measured, not bound: the row's width follows `compact`, so a binding would feed on itself.
    // Each present cell counts at its compact width, wherever it lies, so the outcome does not
    // depend on the line a cell is on.
    function fit() {
        const menus = [display_menu.item, quality_menu.item, keyboard_menu.item].filter(menu => menu)
        const titles = menus.reduce((sum, menu) => sum + menu.title_width, 0)
        const present = cells.filter(cell => cell.active !== false && cell !== security_note)
        const widths = present.map(cell => cell === title_text ? 0
            : cell.implicitWidth - (cell.item && cell.item.show_title ? cell.item.title_width : 0))
        const line = (count) => widths.slice(0, count).reduce((sum, w) => sum + w, 0)
            + Math.max(0, count - 1) * contents.spacing + 20
        const tight = line(widths.length)
        // A note kept must show a few letters besides its ellipsis, in a cell of its own.
        const note_room = security_note.active ? contents.spacing + 40 : 0
        compact = area_width > 0 && tight + titles + Math.ceil(title_text.implicitWidth) + note_room > area_width
        let count = widths.length
        while (compact && count > 1 && line(count) > area_width)
            --count
        const first = count < widths.length ? cells.indexOf(present[count]) : cells.length
        if (first === first_line_count && (first < cells.length) === wrapped)
            return
        // Every cell back on the first line in order, then the tail onto the second.
        for (const cell of cells)
            cell.parent = contents
        for (let i = first; i < cells.length; ++i)
            cells[i].parent = second_line
        first_line_count = first
        wrapped = first < cells.length
    }
    height: engaged ? (wrapped ? 68 : 36) : 14
    Behavior on y { BarAnimation {} }
    Behavior on width { BarAnimation {} }
    Behavior on height { BarAnimation {} }

    // The geometry moves every frame while it animates; one report per turn of the event loop,
    // read when it goes out, so the last one is where the bar came to rest.
    onXChanged: Qt.callLater(report_rectangle)
    onYChanged: Qt.callLater(report_rectangle)
    onWidthChanged: {
        // A held edge that the area pushed in stays where the bar is shown, so a narrower row
        // does not move it back out.
        if (!isNaN(held_x) && held_x > area_width - width)
            held_x = Math.max(0, area_width - width)
        Qt.callLater(report_rectangle)
    }
    onHeightChanged: Qt.callLater(report_rectangle)

    component BarAnimation: NumberAnimation {
        duration: 120
        easing.type: Easing.Bezier
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    // Set by the first change of `engaged`: the bar has been open, so its row's cells exist.
    property bool opened_before: false
    onEngagedChanged: opened_before = true
    // Made when the bar first opens: a collapsed bar shows none of them, and making them was
    // most of what a connection's chrome cost its first frames.
    readonly property bool cells_made: engaged || opened_before

    // A cell of the row that exists only while its condition (`wanted`) holds and the bar has
    // been open; an absent one takes no cell and no spacing.
    component RowPart: Loader {
        property bool wanted: false
        active: wanted && bar.cells_made
        visible: active
        Layout.fillHeight: true
        Layout.minimumWidth: item ? item.Layout.minimumWidth : 0
        Layout.maximumWidth: item ? item.Layout.maximumWidth : Number.POSITIVE_INFINITY
        Layout.maximumHeight: item ? item.Layout.maximumHeight : Number.POSITIVE_INFINITY
        Layout.alignment: Qt.AlignVCenter
    }

    Timer {
        id: linger_timer
        interval: bar.linger_interval
        repeat: true
        // Once per start.
        onTriggered: {
            bar.revealed = false
            running = false
        }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered && !bar.engaged) {
                bar.armed = false
                bar.arrival = point.scenePosition
            }
            bar.revealed = !hovered
            linger_timer.running = !hovered
        }
        onPointChanged: {
            const at = point.scenePosition
            if (!bar.armed && hovered && (at.x !== bar.arrival.x || at.y !== bar.arrival.y))
                bar.armed = true
        }
    }

    Shape {
        id: background
        objectName: "toolbar_background"
        anchors.fill: parent
        readonly property real corner: Math.min(bar.height * 0.5, 10)
        readonly property color fill: ThemeFonts.panel_background

        ShapePath {
            fillColor: Qt.rgba(background.fill.r, background.fill.g, background.fill.b, 0xF5 / 255)
            strokeColor: ThemeFonts.card_border
            strokeWidth: 1
            startX: 0
            startY: 0
            PathLine { x: bar.width; y: 0 }
            PathLine { x: bar.width; y: bar.height - background.corner }
            PathQuad { x: bar.width - background.corner; y: bar.height; controlX: bar.width; controlY: bar.height }
            PathLine { x: background.corner; y: bar.height }
            PathQuad { x: 0; y: bar.height - background.corner; controlX: 0; controlY: bar.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // Presses on the free space and on the title move the bar sideways; the controls in the row
    // above take their own.
    MouseArea {
        id: touch
        anchors.fill: parent
        property real press_x: 0
        onPressed: (mouse) => press_x = mouse.x
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const position = bar.dragged_position(mouse.x - press_x)
            bar.held_x = NaN
            bar.position_dragged(position)
        }
    }

    // Where Tab finds the collapsed bar: taking the focus opens it.
    Item {
        id: handle
        objectName: "toolbar_handle"
        width: 160
        height: 14
        activeFocusOnTab: !bar.engaged && bar.tab_reachable
        // The bar opens at once; the focus goes on to its first control.
        onActiveFocusChanged: if (activeFocus) Qt.callLater(() => pin.forceActiveFocus(Qt.TabFocusReason))
        Loader {
            active: handle.activeFocus && !bar.engaged
            anchors.fill: parent
            sourceComponent: ThinBorderBox { radius: 4 }
        }
    }

    Loader {
        objectName: "CollapsedToolbarMark"
        active: !bar.engaged
        x: (bar.width - 8) / 2
        y: (bar.height - 8) / 2
        width: 8
        height: 8
        sourceComponent: CollapsedToolbarMark {}
    }

    RowLayout {
        id: contents
        objectName: "toolbar_row"
        x: 10
        y: 4
        width: Math.max(0, bar.width - 20)
        height: Math.max(0, Math.min(bar.height, 36) - 8)
        visible: bar.engaged
        spacing: 6

        ToolbarButton {
            id: pin
            objectName: "pin_button"
            Layout.alignment: Qt.AlignVCenter
            text: qsTr("Pin")
            checked: bar.pinned
            onToggled: (on) => bar.pinned = on
        }
        Text {
            id: title_text
            objectName: "toolbar_title"
            Layout.fillHeight: true
            Layout.fillWidth: bar.compact
            Layout.minimumWidth: bar.compact ? 0 : implicitWidth
            Layout.maximumWidth: bar.compact && !isNaN(bar.held_title_width) ? bar.held_title_width
                                                                                : Number.POSITIVE_INFINITY
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            font.weight: ThemeFonts.weight_semibold
            color: ThemeFonts.text_primary
            text: bar.record.title
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowPart {
            id: display_menu
            objectName: "DisplayMenu"
            wanted: bar.record.toolbar.has_displays
            sourceComponent: DisplayMenu {
                show_title: !bar.compact
                session: bar.record
                displays: bar.displays
                onChosen: (value) => bar.display_chosen(value)
                onOpen_changed: (open) => bar.display_menu_open = open
            }
        }
        RowPart {
            id: quality_menu
            objectName: "QualityMenu"
            wanted: bar.record.toolbar.quality_offered
            sourceComponent: QualityMenu {
                show_title: !bar.compact
                session: bar.record
                onChosen: (value) => bar.quality_chosen(value)
                onOpen_changed: (open) => bar.quality_menu_open = open
            }
        }
        RowPart {
            id: keyboard_menu
            objectName: "KeyboardMenu"
            wanted: bar.record.toolbar.is_rdp
            sourceComponent: KeyboardMenu {
                show_title: !bar.compact
                session: bar.record
                onChosen: (value) => bar.keyboard_chosen(value)
                onOpen_changed: (open) => bar.keyboard_menu_open = open
            }
        }
        RowPart {
            id: curtain
            objectName: "CurtainButton"
            wanted: bar.record.toolbar.curtain_offered
            sourceComponent: CurtainButton {
                session: bar.record
                onToggled: (on) => bar.curtain_switched(on)
            }
        }
        RowPart {
            id: control_view
            objectName: "ControlViewSwitch"
            wanted: bar.record.vnc_session
            sourceComponent: ControlViewSwitch {
                session: bar.record
                onView_only_switched: (on) => bar.view_only_switched(on)
            }
        }
        RowPart {
            id: ctrl_alt_del
            objectName: "CtrlAltDelButton"
            wanted: bar.on_windows && bar.record.toolbar.ctrl_alt_del_available
            sourceComponent: CtrlAltDelButton {
                onClicked: bar.reserved_combination()
            }
        }
        RowPart {
            id: security_dot
            objectName: "SecurityDot"
            wanted: bar.record.toolbar.security_note !== 0
            sourceComponent: SecurityDot { note: bar.compact ? StatusTexts.encryption_note(bar.record.toolbar.security_note) : "" }
        }
        RowPart {
            id: security_note
            objectName: "SecurityNote"
            // The first cell to give way where the area is narrower than the row: it shortens,
            // then goes (`compact`).
            visible: active && !bar.compact
            Layout.fillWidth: true
            Layout.maximumWidth: Math.ceil(implicitWidth)
            wanted: bar.record.toolbar.security_note !== 0
            sourceComponent: SecurityNote { note: bar.record.toolbar.security_note }
        }
        ToolbarButton {
            id: statistics
            objectName: "statistics_button"
            Layout.alignment: Qt.AlignVCenter
            icon: "statistics"
            checked: bar.statistics_shown
            onToggled: (on) => bar.statistics_switched(on)
        }
    }

    // The cells that the first line cannot hold while `wrapped`, placed there by `fit`; packed at
    // the right, so that the statistics toggle still ends the bar.
    RowLayout {
        id: second_line
        objectName: "toolbar_second_row"
        x: bar.width - 10 - width
        y: 36
        width: Math.max(0, Math.min(implicitWidth, bar.width - 20))
        height: 28
        visible: bar.engaged && bar.wrapped
        spacing: contents.spacing
    }

    // Over the row until the pointer that opened the bar moves; swallows the presses meanwhile.
    MouseArea {
        objectName: "toolbar_arrival_guard"
        anchors.fill: parent
        visible: bar.engaged && !bar.armed
        acceptedButtons: Qt.AllButtons
    }
}
