#include "ui/key_commands.hpp"

#include <string_view>
#include <utility>

namespace ui {

namespace {

bool is_one_of(std::string_view text, std::string_view a, std::string_view b) {
  return text == a || text == b;
}

KeyDecision accept() { return {.accepted = true}; }

KeyDecision accept_with(KeyCallback callback) {
  return {.accepted = true, .callback = std::move(callback)};
}

std::optional<KeyDecision> escape(const KeyScopeState& state) {
  if (state.dialog_visible) return accept_with(key_callback::UpdateDialogDismissed{});
  if (state.settings_open) return accept_with(key_callback::SettingsClosed{});
  if (state.host_editor_forms > 0) return accept_with(key_callback::HostEditorClosed{});
  if (state.session_prompt == 4 || state.session_prompt == 5)
    return accept_with(key_callback::PromptCancelled{state.session_prompt});
  return std::nullopt;
}

// Ctrl+1 .. Ctrl+9 pick a tab by number; a number past the last tab is consumed all the same.
KeyDecision tab_by_number(std::string_view text, const KeyScopeState& state) {
  const std::optional<double> n = parse_ui_number(text, state.number_locale);
  if (!n || *n < 1 || *n > 9) return {};
  if (static_cast<double>(state.session_tabs) >= *n) {
    return accept_with(key_callback::TabSelected{static_cast<std::int32_t>(*n - 1)});
  }
  return accept();
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

std::string utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

bool is_printable_code_point(std::uint32_t cp) {
  return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0) && !(cp >= 0xd800 && cp < 0xe000) &&
         cp <= 0x10ffff;
}

}  // namespace

std::string key_text(const KeyEvent& key) {
  if (key.key == kKeyEscape) return "\x1b";
  if (!key.text.empty() && !has_control_character(key.text)) return key.text;
  if (is_printable_code_point(key.key)) return utf8(key.key);
  return key.text;
}

KeyDecision decide_key_press(const KeyEvent& key, const KeyScopeState& state) {
  const std::string derived = key_text(key);
  const std::string_view text = derived;
  if (text == "\x1b") {
    if (auto decision = escape(state)) return *decision;
  }
  if (!key.control) return {};

  // Signed, so that an empty tab list has no "last index" of a huge unsigned value.
  const std::int64_t tabs = static_cast<std::int64_t>(state.session_tabs);
  const std::int64_t active = state.active_tab;

  if (is_one_of(text, "s", "S")) {
    const bool extra = state.is_macos ? key.meta : key.shift;
    if (extra) {
      const bool open = !state.sidebar_open;
      return {.accepted = true,
              .sidebar_open = open,
              .callback = key_callback::SidebarChanged{open, state.sidebar_width}};
    }
    // Without the extra modifier Ctrl+S is no command: it falls through to the number test.
  } else if (is_one_of(text, "k", "K")) {
    KeyDecision decision{.accepted = true, .search_focus_requested = true};
    if (!state.sidebar_open) {
      decision.sidebar_open = true;
      decision.callback = key_callback::SidebarChanged{true, state.sidebar_width};
    }
    return decision;
  } else if (is_one_of(text, "n", "N")) {
    return accept_with(key_callback::NewHost{});
  } else if (is_one_of(text, "e", "E")) {
    return accept_with(key_callback::HostEdit{state.selected_host});
  } else if (text == ",") {
    if (state.settings_open) return accept_with(key_callback::SettingsClosed{});
    return accept_with(key_callback::SettingsOpened{});
  } else if (is_one_of(text, "w", "W")) {
    if (active >= 0) return accept_with(key_callback::TabCloseRequested{state.active_tab});
    return accept();
  } else if (is_one_of(text, "[", "{") && key.shift) {
    if (active > 0) return accept_with(key_callback::TabSelected{state.active_tab - 1});
    return accept();
  } else if (is_one_of(text, "]", "}") && key.shift) {
    if (active >= 0 && active < tabs - 1) {
      return accept_with(key_callback::TabSelected{state.active_tab + 1});
    }
    return accept();
  }
  return tab_by_number(text, state);
}

}  // namespace ui
