import QtQuick
import QtQuick.Shapes

// The controls' icons, drawn and tinted in `color`: "plus", "gear", "dismiss", "eye", "eye_off",
// "chevron_right", "triangle_down", "more", "statistics". Each is scaled to fit the item with its proportions
// kept and centred in it; an unknown name draws nothing.
Item {
    id: icon
    property string name: ""
    property color color: "black"

    // Per icon: the side of its square view box, the stroke width (0 fills the path) and the path.
    readonly property var drawing: {
        switch (name) {
        case "plus": return { view: 16, stroke: 1.5, path: "M8 3V13M3 8H13" }
        case "gear": return { view: 16, stroke: 1.3, path:
            "M6.67 3.04L6.95 1.37L9.05 1.37L9.33 3.04L10.57 3.55L11.94 2.57L13.43 4.06L12.45 5.43L12.96 6.67"
            + "L14.63 6.95L14.63 9.05L12.96 9.33L12.45 10.57L13.43 11.94L11.94 13.43L10.57 12.45L9.33 12.96"
            + "L9.05 14.63L6.95 14.63L6.67 12.96L5.43 12.45L4.06 13.43L2.57 11.94L3.55 10.57L3.04 9.33"
            + "L1.37 9.05L1.37 6.95L3.04 6.67L3.55 5.43L2.57 4.06L4.06 2.57L5.43 3.55Z"
            + "M10.1 8A2.1 2.1 0 1 1 5.9 8A2.1 2.1 0 1 1 10.1 8Z" }
        case "dismiss": return { view: 24, stroke: 1.5, path: "M4.5 4.5L19.5 19.5M19.5 4.5L4.5 19.5" }
        case "eye": return { view: 24, stroke: 1.5, path:
            "M2.3 13.1C5 2.97 19 2.97 21.7 13.1M15.25 13A3.25 3.25 0 1 1 8.75 13A3.25 3.25 0 1 1 15.25 13Z" }
        case "eye_off": return { view: 24, stroke: 1.5, path:
            "M2.3 13.1C5 2.97 19 2.97 21.7 13.1M15.25 13A3.25 3.25 0 1 1 8.75 13A3.25 3.25 0 1 1 15.25 13Z"
            + "M2.2 2.2L21.8 21.8" }
        case "chevron_right": return { view: 24, stroke: 0, path:
            "M8.025 22l-1.775-1.775 8.225-8.225-8.225-8.225 1.775-1.775 10 10L8.025 22Z" }
        case "more": return { view: 16, stroke: 0, path:
            "M4.8 8A1.3 1.3 0 1 1 2.2 8A1.3 1.3 0 1 1 4.8 8Z"
            + "M9.3 8A1.3 1.3 0 1 1 6.7 8A1.3 1.3 0 1 1 9.3 8Z"
            + "M13.8 8A1.3 1.3 0 1 1 11.2 8A1.3 1.3 0 1 1 13.8 8Z" }
        case "triangle_down": return { view: 8, stroke: 0, path: "M1 2.5h6L4 6z" }
        case "statistics": return { view: 16, stroke: 1.5, path: "M3.5 13V9M8 13V3M12.5 13V6" }
        default: return { view: 16, stroke: 0, path: "" }
        }
    }
    readonly property real scale_factor: Math.min(width, height) / drawing.view

    Shape {
        width: icon.drawing.view * icon.scale_factor
        height: width
        x: (icon.width - width) / 2
        y: (icon.height - height) / 2
        visible: icon.drawing.path !== ""
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: icon.drawing.stroke > 0 ? icon.color : "transparent"
            strokeWidth: icon.drawing.stroke > 0 ? icon.drawing.stroke * icon.scale_factor : -1
            fillColor: icon.drawing.stroke > 0 ? "transparent" : icon.color
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            scale: Qt.size(icon.scale_factor, icon.scale_factor)
            PathSvg { path: icon.drawing.path }
        }
    }
}
