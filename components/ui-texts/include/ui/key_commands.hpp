// The main window's keyboard commands as a pure decision: given a key press and the window's
// state, what to write, which callback to invoke, and whether the key is consumed. The window's
// key filter applies the outcome; it runs only for presses, never for releases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ui/number_parse.hpp"

namespace ui {

// Key codes are numbered as the toolkit numbers them (Qt::Key), so the window's filter passes
// them through: a printable key is the code point of its character (letters upper case), named
// keys lie from 0x01000000 on.
inline constexpr std::uint32_t kKeyEscape = 0x01000000;

struct KeyEvent {
  std::uint32_t key = 0;
  // What the key produced. With Control held this is often a control character (Ctrl+N gives
  // U+000E, Ctrl+[ gives U+001B), so the commands read key_text() instead.
  std::string text{};
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool meta = false;
  bool repeat = false;
};

// What the handler reads at the moment of the press.
struct KeyScopeState {
  bool settings_open = false;         // AppBridge.settings_open
  std::size_t host_editor_forms = 0;  // rows of AppBridge.host_editor_forms
  std::string selected_host{};        // AppBridge.selected_host
  bool dialog_visible = false;        // UpdateTexts.dialog_visible
  bool sidebar_open = false;
  float sidebar_width = 0;
  std::int32_t active_tab = -1;   // -1: no session shown
  std::size_t session_tabs = 0;   // rows of session_tabs
  bool is_macos = false;
  NumberLocale number_locale{};
  // The shown session's prompt (SessionArea.prompt): Escape cancels 4 (certificate) and 5 (save
  // dragged files), below the layers above.
  std::int32_t session_prompt = 0;
};

namespace key_callback {

struct UpdateDialogDismissed {
  bool operator==(const UpdateDialogDismissed&) const = default;
};
struct SettingsClosed {
  bool operator==(const SettingsClosed&) const = default;
};
struct SettingsOpened {
  bool operator==(const SettingsOpened&) const = default;
};
struct HostEditorClosed {
  bool operator==(const HostEditorClosed&) const = default;
};
struct NewHost {
  bool operator==(const NewHost&) const = default;
};
struct HostEdit {
  std::string host_id{};
  bool operator==(const HostEdit&) const = default;
};
struct SidebarChanged {
  bool open = false;
  float width = 0;
  bool operator==(const SidebarChanged&) const = default;
};
struct TabCloseRequested {
  std::int32_t index = 0;
  bool operator==(const TabCloseRequested&) const = default;
};
struct TabSelected {
  std::int32_t index = 0;
  bool operator==(const TabSelected&) const = default;
};
struct PromptCancelled {
  std::int32_t prompt = 0;
  bool operator==(const PromptCancelled&) const = default;
};

}  // namespace key_callback

using KeyCallback =
    std::variant<key_callback::UpdateDialogDismissed, key_callback::SettingsClosed,
                 key_callback::SettingsOpened, key_callback::HostEditorClosed,
                 key_callback::NewHost, key_callback::HostEdit, key_callback::SidebarChanged,
                 key_callback::TabCloseRequested, key_callback::TabSelected,
                 key_callback::PromptCancelled>;

// Applied in this order: the property writes, then the callback.
struct KeyDecision {
  bool accepted = false;
  std::optional<bool> sidebar_open{};   // new value of the window's sidebar_open
  bool search_focus_requested = false;  // set the window's flag to true
  std::optional<KeyCallback> callback{};
  bool operator==(const KeyDecision&) const = default;
};

// The key's text as the commands compare it: "\x1b" for Escape; the produced text when it holds
// no control character; else the character of the key code; else the produced text as it is.
std::string key_text(const KeyEvent& key);

KeyDecision decide_key_press(const KeyEvent& key, const KeyScopeState& state);

}  // namespace ui
