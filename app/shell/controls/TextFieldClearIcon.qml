import QtQuick

// The clickable body of a text field's clear button: its icon fitted into the element, tinted
// `icon_color`, an unlabelled image to assistive technology.
IconShape {
    id: icon
    property string image: "dismiss"
    property alias icon_color: icon.color

    signal clicked()

    name: image
    Accessible.role: Accessible.Graphic

    MouseArea {
        anchors.fill: parent
        onClicked: icon.clicked()
    }
}
