import QtQuick
import Velmarquin.Sessions
import Velmarquin.Theme
import Velmarquin.Shell

// In the middle of the area while the shown session connects, reconnects or disconnects.
Text {
    property SessionViewState session: SessionTabs.empty_view
    property real area_width: 0
    property real area_height: 0

    x: (area_width - width) / 2
    y: (area_height - height) / 2
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    font.family: ThemeFonts.ui_font
    font.pixelSize: 13
    color: ThemeFonts.text_secondary
    text: StatusTexts.connection_progress(session.progress_stage, session.progress_host, session.retry_seconds,
                                          session.retry_attempt, session.retry_limit)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
