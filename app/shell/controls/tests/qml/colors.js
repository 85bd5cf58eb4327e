// Colour helpers of the controls' QML tests.
.pragma library

// The dark value of a [dark, light] pair in the dark scheme, else the light one.
function pick(pair, dark) {
    return dark ? pair[0] : pair[1]
}

// `over` drawn with alpha `alpha` on `under` (both "#RRGGBB" or colours).
function blend(over, under, alpha) {
    const a = Qt.color(over), b = Qt.color(under)
    return Qt.rgba(a.r * alpha + b.r * (1 - alpha), a.g * alpha + b.g * (1 - alpha), a.b * alpha + b.b * (1 - alpha), 1)
}

// Whether two colours differ by at most `tolerance` (0-255) in every channel.
function near(actual, expected, tolerance) {
    const a = Qt.color(actual), b = Qt.color(expected)
    const t = (tolerance === undefined ? 3 : tolerance) / 255
    return Math.abs(a.r - b.r) <= t && Math.abs(a.g - b.g) <= t && Math.abs(a.b - b.b) <= t
}
