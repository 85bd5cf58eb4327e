/*
 * Checks how a key press is turned into a decision, given which layers are open and which tab is
 * active. Each table row pairs an event and a state with the complete expected decision, so an
 * unwanted callback or sidebar change fails as well as a missing one. The first groups supply the
 * text directly; later ones add key codes, where a control character may hide the key that was
 * pressed. The last test feeds a decision back into the state.
 */
#include "ui/key_commands.hpp"

#include <gtest/gtest.h>

#include <string>

namespace key_commands_test {

using ui::KeyDecision;
using ui::KeyEvent;
using ui::KeyScopeState;
namespace cb = ui::key_callback;

KeyEvent key(std::string text) { return {.text = std::move(text)}; }
KeyEvent ctrl(std::string text) { return {.text = std::move(text), .control = true}; }
KeyEvent ctrl_shift(std::string text) {
  return {.text = std::move(text), .control = true, .shift = true};
}

const KeyDecision kReject{};
// Accepted without a callback: the shortcut is recognised but has nothing to act on, such as
// "previous" on the first tab. A rejected key is not accepted at all.
const KeyDecision kConsumed{.accepted = true};
KeyDecision invokes(ui::KeyCallback callback) {
  return {.accepted = true, .callback = std::move(callback)};
}

struct Case {
  // Printed on a mismatch, because one loop runs the whole table and the line number alone would
  // not tell the rows apart.
  std::string label;
  KeyEvent event;
  KeyScopeState state;
  KeyDecision expected;
};

// The active index counts from zero, and the tables use -1 when there is no session; rows is the
// number of tabs.
KeyScopeState with_tabs(std::size_t rows, std::int32_t active) {
  return {.active_tab = active, .session_tabs = rows};
}

TEST(MainWindowKeys, EscapeClosesTheTopmostLayer) {
  // Rows with two layers open fix the order: dialog before settings, settings before the host
  // editor, editor before a session prompt. One press closes one layer only. Prompts 4 and 5 are
  // cancelled with their own number, while 3 leaves the key unhandled.
  const Case cases[] = {
      {"dialog over settings", key("\x1b"), {.settings_open = true, .dialog_visible = true},
       invokes(cb::UpdateDialogDismissed{})},
      {"settings over editor", key("\x1b"), {.settings_open = true, .host_editor_forms = 1},
       invokes(cb::SettingsClosed{})},
      {"editor", key("\x1b"), {.host_editor_forms = 1}, invokes(cb::HostEditorClosed{})},
      {"editor over a save prompt", key("\x1b"), {.host_editor_forms = 1, .session_prompt = 5},
       invokes(cb::HostEditorClosed{})},
      {"certificate prompt", key("\x1b"), {.session_prompt = 4}, invokes(cb::PromptCancelled{4})},
      {"save prompt", key("\x1b"), {.session_prompt = 5}, invokes(cb::PromptCancelled{5})},
      {"the error overlay keeps its tab", key("\x1b"), {.session_prompt = 3}, kReject},
      {"nothing open", key("\x1b"), {}, kReject},
      {"nothing open, with control", ctrl("\x1b"), {}, kReject},
      {"with modifiers", KeyEvent{.text = "\x1b", .alt = true, .shift = true}, {.dialog_visible = true},
       invokes(cb::UpdateDialogDismissed{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decide_key_press(c.event, c.state), c.expected) << c.label;
  }
}

TEST(MainWindowKeys, SidebarAndSearch) {
  // Used with is_macos both off and on: the sidebar toggle needs control with shift elsewhere, but
  // control with meta on macOS, and neither pair works on the other side.
  const KeyEvent ctrl_meta_s{.text = "s", .control = true, .meta = true};
  // The decision carries a new sidebar state only when it changes. Search with the sidebar already
  // open therefore requests focus alone, while with it closed it also opens the sidebar and
  // reports that. The width is passed through unchanged.
  const Case cases[] = {
      {"toggle closes", ctrl_shift("S"), {.sidebar_open = true, .sidebar_width = 280},
       {.accepted = true, .sidebar_open = false, .callback = cb::SidebarChanged{false, 280}}},
      {"toggle opens", ctrl_shift("s"), {.sidebar_open = false, .sidebar_width = 280},
       {.accepted = true, .sidebar_open = true, .callback = cb::SidebarChanged{true, 280}}},
      {"ctrl+s alone", ctrl("s"), {.sidebar_open = true}, kReject},
      {"meta is not the modifier here", ctrl_meta_s, {.sidebar_open = true}, kReject},
      {"meta on macOS", ctrl_meta_s, {.sidebar_open = true, .sidebar_width = 300, .is_macos = true},
       {.accepted = true, .sidebar_open = false, .callback = cb::SidebarChanged{false, 300}}},
      {"shift on macOS", ctrl_shift("s"), {.sidebar_open = true, .is_macos = true}, kReject},
      {"search, sidebar open", ctrl("k"), {.sidebar_open = true, .sidebar_width = 250},
       {.accepted = true, .search_focus_requested = true}},
      {"search opens the sidebar", ctrl("K"), {.sidebar_open = false, .sidebar_width = 250},
       {.accepted = true,
        .sidebar_open = true,
        .search_focus_requested = true,
        .callback = cb::SidebarChanged{true, 250}}},
      {"k without control", key("k"), {}, kReject},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decide_key_press(c.event, c.state), c.expected) << c.label;
  }
}

TEST(MainWindowKeys, HostsAndSettings) {
  // Letter shortcuts here accept either case, and the text must be exactly one character, so "nn"
  // and the empty text are rejected. Edit fires even when nothing is selected, with an empty host
  // id, so the receiver has to cope with that.
  const Case cases[] = {
      {"new host", ctrl("n"), {}, invokes(cb::NewHost{})},
      {"new host, shifted", ctrl_shift("N"), {}, invokes(cb::NewHost{})},
      {"alt has no effect", KeyEvent{.text = "n", .alt = true, .control = true}, {},
       invokes(cb::NewHost{})},
      {"repeat has no effect", KeyEvent{.text = "n", .control = true, .repeat = true}, {},
       invokes(cb::NewHost{})},
      {"edit selected", ctrl("e"), {.selected_host = "0193-ab"}, invokes(cb::HostEdit{"0193-ab"})},
      {"edit, nothing selected", ctrl("E"), {}, invokes(cb::HostEdit{""})},
      {"open settings", ctrl(","), {}, invokes(cb::SettingsOpened{})},
      {"close settings", ctrl(","), {.settings_open = true}, invokes(cb::SettingsClosed{})},
      {"n without control", key("n"), {}, kReject},
      {"other letter", ctrl("q"), {}, kReject},
      {"two characters", ctrl("nn"), {}, kReject},
      {"empty text", ctrl(""), {}, kReject},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decide_key_press(c.event, c.state), c.expected) << c.label;
  }
}

TEST(MainWindowKeys, SessionTabs) {
  // Digit n selects index n - 1, so "3" gives tab 2, and "4" with three tabs is consumed without a
  // callback. Moving past either end does not wrap around. In the stale index row a bound computed
  // as an unsigned count minus one would wrap at zero tabs and let index 1 through.
  const Case cases[] = {
      {"close active", ctrl("w"), with_tabs(3, 1), invokes(cb::TabCloseRequested{1})},
      {"close, no session", ctrl("W"), with_tabs(0, -1), kConsumed},
      {"previous", ctrl_shift("["), with_tabs(3, 2), invokes(cb::TabSelected{1})},
      {"previous by brace", ctrl_shift("{"), with_tabs(3, 2), invokes(cb::TabSelected{1})},
      {"previous on first", ctrl_shift("["), with_tabs(3, 0), kConsumed},
      {"previous, no session", ctrl_shift("["), with_tabs(0, -1), kConsumed},
      {"previous without shift", ctrl("["), with_tabs(3, 2), kReject},
      {"next", ctrl_shift("]"), with_tabs(3, 0), invokes(cb::TabSelected{1})},
      {"next by brace", ctrl_shift("}"), with_tabs(3, 1), invokes(cb::TabSelected{2})},
      {"next on last", ctrl_shift("}"), with_tabs(3, 2), kConsumed},
      {"next, no session", ctrl_shift("]"), with_tabs(0, -1), kConsumed},
      {"next, empty list with a stale index", ctrl_shift("]"), with_tabs(0, 0), kConsumed},
      {"next without shift", ctrl("]"), with_tabs(3, 0), kReject},
      {"number 1", ctrl("1"), with_tabs(3, 0), invokes(cb::TabSelected{0})},
      {"number 3", ctrl("3"), with_tabs(3, 0), invokes(cb::TabSelected{2})},
      {"number past the last tab", ctrl("4"), with_tabs(3, 0), kConsumed},
      {"number 9", ctrl("9"), with_tabs(9, 0), invokes(cb::TabSelected{8})},
      {"number, no session", ctrl("1"), with_tabs(0, -1), kConsumed},
      {"number 0", ctrl("0"), with_tabs(3, 0), kReject},
      {"number 10", ctrl("10"), with_tabs(12, 0), kReject},
      {"shifted digit", ctrl_shift("!"), with_tabs(3, 0), kReject},
      {"digit without control", key("2"), with_tabs(3, 0), kReject},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decide_key_press(c.event, c.state), c.expected) << c.label;
  }
}

TEST(MainWindowKeys, KeyTextFromCodeAndProducedText) {
  struct Case {
    std::uint32_t key;
    std::string text;
    std::string expected;
  };
  // A control character gives way to the character of the key code, so Ctrl+N reads as "N".
  // Ordinary text wins over the code and keeps its case: code 'N' with "n" stays "n". Escape is
  // recognised by its code even when the text is empty.
  const Case cases[] = {
      {ui::kKeyEscape, "\x1b", "\x1b"},
      {ui::kKeyEscape, "", "\x1b"},
      {'N', "\x0e", "N"},  // Ctrl+N
      {'N', "n", "n"},
      {'[', "\x1b", "["},  // Ctrl+[ must not read as Escape
      {'{', "\x1b", "{"},
      {'1', "1", "1"},
      {0x0416, "", "\u0416"},
      {0, "\x1b", "\x1b"},      // no key code: the text decides
      {0x01000004, "\r", "\r"},  // Return: no character of its own
      {0x01000004, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::key_text({.key = c.key, .text = c.text}), c.expected) << "key " << c.key;
  }
}

TEST(MainWindowKeys, ControlCharactersFromTheToolkit) {
  // The same substitution, now through the whole decision. Ctrl+[ produces the same character as
  // Escape, so the visible dialog in that row would be dismissed if the text were trusted over the
  // key code; without shift it is not a tab command either.
  const Case cases[] = {
      {"ctrl+n", KeyEvent{.key = 'N', .text = "\x0e", .control = true}, {}, invokes(cb::NewHost{})},
      {"ctrl+[ is no escape", KeyEvent{.key = '[', .text = "\x1b", .control = true},
       {.dialog_visible = true, .active_tab = 2, .session_tabs = 3}, kReject},
      {"ctrl+shift+[", KeyEvent{.key = '{', .text = "\x1b", .control = true, .shift = true},
       with_tabs(3, 2), invokes(cb::TabSelected{1})},
      {"escape key", KeyEvent{.key = ui::kKeyEscape, .text = "\x1b"}, {.host_editor_forms = 1},
       invokes(cb::HostEditorClosed{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::decide_key_press(c.event, c.state), c.expected) << c.label;
  }
}

TEST(MainWindowKeys, RepeatedSidebarToggleAlternates) {
  KeyScopeState state{.sidebar_open = true, .sidebar_width = 320};
  // Starting from open, each press must see the result of the one before: closed, open, closed.
  for (const bool expected : {false, true, false}) {
    const KeyDecision d = ui::decide_key_press(ctrl_shift("S"), state);
    // ASSERT rather than EXPECT, because sidebar_open is optional and is dereferenced below; an
    // empty value ends the test here.
    ASSERT_EQ(d.sidebar_open, expected);
    EXPECT_EQ(d.callback, ui::KeyCallback(cb::SidebarChanged{expected, 320}));
    state.sidebar_open = *d.sidebar_open;
  }
}

}  // namespace key_commands_test
