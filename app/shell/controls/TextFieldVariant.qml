import QtQuick

// The text field of the sidebar's search row and the sign-in dialog: the same field, whose
// owners set `font_size` and `min_height`.
TextField {}
