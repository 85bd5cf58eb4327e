import QtQuick
import Velmarquin.Hosts
import Velmarquin.Shell

// Why browsing the local network could not start.
SidebarNoteText {
    color: ThemeFonts.section_caption
    text: StatusTexts.browsing_failed(AppBridge.browsing_error)
}
