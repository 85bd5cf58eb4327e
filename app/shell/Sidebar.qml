import QtQuick
import QtQuick.Controls
import Velmarquin.Hosts
import Velmarquin.Shell

// The sidebar: the search-and-address field, the filter chips, the notes, the host list with its
// section headers, and the new-host and settings buttons. Everything it shows comes from AppBridge;
// every action goes back to it.
Rectangle {
    id: sidebar

    property real leading_inset: 0
    property bool search_focus_requested: false
    readonly property alias search_field: search
    readonly property alias host_list: list

    readonly property string selected_key: AppBridge.selected_host
    readonly property int filter: AppBridge.sidebar_filter

    color: ThemeFonts.panel_background

    // Raised when the sidebar acts on a search-focus request; whoever set the flag clears it.
    signal search_focus_request_taken()
    property bool _completed: false

    // Deferred: clearing the flag from inside its own change would re-enter the binding.
    onSearch_focus_requestedChanged: {
        if (_completed && search_focus_requested)
            Qt.callLater(take_search_focus_request)
    }
    function take_search_focus_request() {
        if (!search_focus_requested)
            return
        search_focus_request_taken()
        AppBridge.settings_closed()
        AppBridge.host_editor_closed()
        search.forceActiveFocus()
    }
    // A sidebar created by the request itself finds the flag already set.
    Component.onCompleted: {
        _completed = true
        if (search_focus_requested) {
            search_focus_request_taken()
            search.forceActiveFocus()
        }
    }

    TextField {
        id: search
        objectName: "search_field"
        x: 10
        y: Math.max(sidebar.leading_inset - 10, 0) + 34 + 6
        width: sidebar.width - 20
        height: 30
        placeholderText: qsTr("Search or IP")
        font.family: ThemeFonts.ui_font
        font.pixelSize: 13
        color: ThemeFonts.text_primary
        placeholderTextColor: ThemeFonts.text_faint
        // The application empties the field after it opened an address.
        text: AppBridge.search_text
        background: Rectangle {
            radius: 6
            color: ThemeFonts.field_background
            border.width: 1
            border.color: search.activeFocus ? ThemeFonts.accent : ThemeFonts.card_border
        }
        onTextEdited: {
            AppBridge.search_text = text
            AppBridge.search_edited(text)
        }
        onAccepted: AppBridge.address_entered(text)
        Keys.onDownPressed: AppBridge.host_row_clicked(1)
        Keys.onUpPressed: AppBridge.host_row_clicked(-1)
    }

    component FilterChip: Rectangle {
        id: chip
        property alias text: label.text
        property bool selected: false
        signal clicked()
        width: label.implicitWidth + 16
        height: 22
        radius: 6
        border.width: selected ? 1 : 0
        border.color: ThemeFonts.divider
        color: selected ? ThemeFonts.card_background : (touch.containsMouse ? ThemeFonts.hover_fill : "transparent")
        Accessible.role: Accessible.Button
        Accessible.name: label.text
        Text {
            id: label
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: chip.selected || touch.containsMouse ? ThemeFonts.text_primary : ThemeFonts.divider_active
        }
        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            onClicked: chip.clicked()
        }
    }

    Flow {
        id: chips
        objectName: "filter_chips"
        x: 10
        y: search.y + search.height + 8
        width: sidebar.width - 20
        spacing: 4
        Repeater {
            model: [qsTr("All"), qsTr("Saved"), qsTr("Nearby"), qsTr("Online")]
            delegate: FilterChip {
                required property int index
                required property string modelData
                text: modelData
                selected: sidebar.filter === index
                onClicked: AppBridge.filter_chosen(index)
            }
        }
    }

    Column {
        id: notes
        x: 10
        y: chips.y + chips.height + 8
        width: sidebar.width - 20
        spacing: 4
        component Note: Text {
            width: notes.width
            visible: text !== ""
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
        }
        Note {
            objectName: "unreadable_note"
            color: ThemeFonts.warning_text
            text: AppBridge.unreadable_host_files ? StatusTexts.unreadable_host_files(AppBridge.unreadable_host_files) : ""
        }
        Note {
            objectName: "browsing_note"
            color: ThemeFonts.warning_text
            text: AppBridge.browsing_error ? StatusTexts.browsing_failed(AppBridge.browsing_error) : ""
        }
        Note {
            objectName: "stale_password_note"
            color: ThemeFonts.danger_text
            text: AppBridge.stale_password_detail
                  ? StatusTexts.stale_password_note(AppBridge.stale_password_detail, AppBridge.stale_password_reason) : ""
        }
        Note {
            objectName: "address_note"
            color: ThemeFonts.danger_text
            text: AppBridge.address_error
        }
    }

    ListView {
        id: list
        objectName: "host_list"
        x: 0
        y: notes.y + notes.height + 4
        width: sidebar.width
        height: Math.max(0, buttons.y - y - 4)
        clip: true
        model: AppBridge.host_rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Hosts")

        delegate: Item {
            id: row
            required property string key
            required property string name
            required property string detail
            required property string age_text
            required property int age_count
            required property int age_unit
            required property int kind
            required property int status
            readonly property bool header: kind !== 0
            readonly property bool selected: !header && key === sidebar.selected_key

            width: list.width
            height: header ? 30 : 48
            objectName: "host_row_" + key
            Accessible.role: header ? Accessible.Heading : Accessible.ListItem
            Accessible.name: header ? StatusTexts.section_title(kind) : name

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 6
                visible: !row.header && (row.selected || touch.containsMouse)
                color: row.selected ? ThemeFonts.selection_fill : ThemeFonts.hover_fill
            }
            MouseArea {
                id: touch
                anchors.fill: parent
                enabled: !row.header
                hoverEnabled: true
                onClicked: AppBridge.host_selected(row.key)
                onDoubleClicked: AppBridge.host_open(row.key)
            }

            // A section header: its title and, for the recent sessions, the clear action.
            Text {
                visible: row.header
                x: 14
                width: parent.width - 28 - clear.width
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: ThemeFonts.weight_semibold
                color: ThemeFonts.section_caption
                text: row.header ? StatusTexts.section_title(row.kind) : ""
            }
            Text {
                id: clear
                visible: row.header && text !== ""
                anchors.right: parent.right
                anchors.rightMargin: 14
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ThemeFonts.accent
                text: row.header ? StatusTexts.clear_label(row.kind) : ""
                MouseArea {
                    anchors.fill: parent
                    enabled: clear.visible
                    onClicked: AppBridge.section_action(row.key)
                }
                Accessible.role: Accessible.Button
                Accessible.name: text
            }

            // A host: the status dot, the name, the address and the age, and the edit button.
            Rectangle {
                visible: !row.header
                x: 16
                y: 14
                width: 7
                height: 7
                radius: 3.5
                color: row.status === 0 ? "transparent"
                     : row.status === 3 ? ThemeFonts.danger_text
                     : row.status === 1 ? ThemeFonts.success_text : ThemeFonts.accent
                border.width: row.status === 0 ? 1 : 0
                border.color: ThemeFonts.text_faint
            }
            Text {
                visible: !row.header
                x: 30
                y: 6
                width: parent.width - 30 - edit.width - 16
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ThemeFonts.text_primary
                text: row.name
            }
            Text {
                visible: !row.header
                x: 30
                y: 25
                width: parent.width - 30 - edit.width - 16
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ThemeFonts.section_caption
                text: row.age_unit >= 1 && row.age_unit <= 6
                      ? row.detail + " · " + StatusTexts.relative_time({ text: row.age_text, count: row.age_count, unit: row.age_unit })
                      : row.detail
            }
            ToolButton {
                id: edit
                objectName: "edit_button"
                visible: row.selected
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? 28 : 0
                height: 28
                text: "\u22EF"
                onClicked: AppBridge.host_edit(row.key)
                Accessible.name: qsTr("Edit")
            }
        }
    }

    Row {
        id: buttons
        x: 10
        y: sidebar.height - height - 8
        spacing: 6
        Button {
            objectName: "new_host_button"
            height: 28
            text: qsTr("New Host")
            onClicked: AppBridge.new_host()
        }
        Button {
            objectName: "settings_button"
            height: 28
            text: qsTr("Settings")
            onClicked: AppBridge.settings_opened()
        }
    }
}
