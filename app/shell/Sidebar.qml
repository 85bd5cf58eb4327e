import QtQuick
import QtQuick.Controls

// The sidebar, as far as the window needs it: its geometry, the leading inset of its 34-pixel top
// row and the search field that a search-focus request reaches. The host list fills it later.
Rectangle {
    id: sidebar

    property real leading_inset: 0
    property bool search_focus_requested: false
    readonly property alias search_field: search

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
        if (typeof AppBridge !== "undefined") {
            AppBridge.settings_closed()
            AppBridge.host_editor_closed()
        }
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
        background: Rectangle {
            radius: 6
            color: ThemeFonts.field_background
            border.width: 1
            border.color: search.activeFocus ? ThemeFonts.accent : ThemeFonts.card_border
        }
    }
}
