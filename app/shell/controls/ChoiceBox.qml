import QtQuick
import QtQuick.Controls.Basic
import Velmarquin.Theme

// The drop-down choice of the editor and settings, on the standard combo box: a 28 px box in the
// push buttons' look, a list of 40 px rows of which six show before it scrolls. Picking a row
// sets `currentIndex`, then raises `selected` with the row's text.
ComboBox {
    id: box

    signal selected(string text)

    onActivated: (index) => box.selected(box.textAt(index))

    // Set here so that assistive technology finds the box even when it attaches late; Qt 6.4
    // has no expand action, so pressing opens the list.
    Accessible.role: Accessible.ComboBox
    Accessible.name: displayText
    Accessible.onPressAction: if (enabled) popup.open()

    implicitHeight: 28
    font.family: ThemeFonts.ui_font
    font.pixelSize: 13
    leftPadding: 10
    rightPadding: 28

    background: Rectangle {
        implicitWidth: 120
        radius: 7
        color: !box.enabled ? "transparent" : box.hovered ? ThemeFonts.hover_fill : ThemeFonts.control_fill
        border.width: 1
        border.color: box.enabled ? ThemeFonts.card_border : ThemeFonts.disabled_border

        Loader {
            active: box.visualFocus
            anchors.fill: parent
            sourceComponent: ThinBorderBox { radius: 3 }
        }
    }

    contentItem: Text {
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        maximumLineCount: 1
        font: box.font
        color: box.enabled ? ThemeFonts.text_primary : ThemeFonts.text_disabled
        text: box.displayText
    }

    indicator: IconShape {
        x: box.width - width - 10
        y: (box.height - height) / 2
        width: 8
        height: 8
        name: "triangle_down"
        color: box.enabled ? ThemeFonts.text_secondary : ThemeFonts.text_disabled
    }

    delegate: ItemDelegate {
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        height: 40
        highlighted: box.highlightedIndex === index
        Accessible.role: Accessible.ListItem
        Accessible.name: box.textAt(index)
        Accessible.selectable: true
        Accessible.selected: index === box.currentIndex
        contentItem: Text {
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: box.font
            color: index === box.currentIndex ? ThemeFonts.accent : ThemeFonts.text_primary
            text: box.textAt(index)
        }
        background: Rectangle {
            radius: 5
            color: parent.highlighted || parent.hovered ? ThemeFonts.hover_fill : "transparent"
        }
    }

    popup: Popup {
        y: box.height + 4
        width: box.width
        height: Math.min(contentItem.implicitHeight, 6 * 40) + topPadding + bottomPadding
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 8
            color: ThemeFonts.card_background
            border.width: 1
            border.color: ThemeFonts.card_border
        }
    }
}
