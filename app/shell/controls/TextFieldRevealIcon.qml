import QtQuick

// The clickable body of a password field's reveal button: it shows `revealed_image` while
// `revealed`, else `hidden_image`; a click flips `revealed`, then raises `clicked`.
IconShape {
    id: icon
    property bool revealed: false
    property string revealed_image: "eye_off"
    property string hidden_image: "eye"
    property alias icon_color: icon.color

    signal clicked()

    name: revealed ? revealed_image : hidden_image
    Accessible.role: Accessible.Graphic

    MouseArea {
        anchors.fill: parent
        onClicked: {
            icon.revealed = !icon.revealed
            icon.clicked()
        }
    }
}
