import QtQuick
import QtTest
import Velmarquin.Controls

// Conditional parts are Qt's Loader: a condition that goes false and true again gives a fresh
// instance whose init runs again; staying true keeps the instance and what was typed into it.
Item {
    id: top
    width: 300
    height: 200

    property bool shown: true
    property int loads: 0

    Loader {
        id: part
        active: top.shown
        onLoaded: top.loads++
        sourceComponent: TextField { width: 200 }
    }

    TestCase {
        name: "ConditionalParts"
        when: windowShown

        function test_true_false_true_gives_a_fresh_instance_and_true_again_keeps_it() {
            compare(top.loads, 1)
            const first = part.item
            first.focus_input()
            keyClick("x")
            compare(first.text, "x")
            top.shown = true
            compare(part.item, first)
            compare(top.loads, 1)
            top.shown = false
            compare(part.item, null)
            top.shown = true
            verify(part.item !== first)
            compare(part.item.text, "")
            compare(top.loads, 2)
        }
    }
}
