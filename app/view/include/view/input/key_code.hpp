// Physical keys as the sessions receive them, numbered in the order of the UI Events
// KeyboardEvent code values, and the Linux (evdev) key numbers they come from.
#pragma once

#include <cstdint>
#include <span>

namespace keyboard {

enum class KeyCode : std::uint8_t {
  Backquote = 0, Backslash, BracketLeft, BracketRight, Comma,
  Digit0 = 5, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Equal = 15, IntlBackslash, IntlRo, IntlYen,
  KeyA = 19, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Minus = 45, Period, Quote, Semicolon, Slash,
  AltLeft = 50, AltRight, Backspace, CapsLock, ContextMenu, ControlLeft, ControlRight, Enter,
  MetaLeft, MetaRight, ShiftLeft, ShiftRight, Space, Tab,
  Convert = 64, KanaMode, Lang1, Lang2, NonConvert,
  Delete = 69, End, Help, Home, Insert, PageDown, PageUp,
  ArrowDown = 76, ArrowLeft, ArrowRight, ArrowUp,
  NumLock = 80,
  Numpad0 = 81, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd = 91, NumpadComma = 93, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual,
  NumpadMultiply, NumpadSubtract,
  Escape = 100,
  F1 = 101, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  PrintScreen = 126, ScrollLock, Pause,
  AudioVolumeDown = 129, AudioVolumeMute, AudioVolumeUp,
  BrowserBack = 132, BrowserFavorites, BrowserForward, BrowserHome, BrowserRefresh, BrowserSearch,
  BrowserStop,
  LaunchApp1 = 139, LaunchApp2, LaunchMail,
  MediaPlayPause = 142, MediaSelect, MediaStop, MediaTrackNext, MediaTrackPrevious,
  Power = 147, Sleep, WakeUp,
  Unknown = 255,
};

enum class ReservedCombination : std::uint8_t { CtrlAltDel, AltTab, WindowsKey };

// The keys of a combination in the order they are pressed (and released in reverse).
std::span<const KeyCode> reserved_combination_keys(ReservedCombination combination);

}  // namespace keyboard

namespace keyboard::evdev {

// A Linux input key number (KEY_* of linux/input-event-codes.h; X11 key codes are these plus 8)
// to the physical key; Unknown for keys the sessions have no code for.
KeyCode map_scan_code(std::uint32_t evdev_code);

}  // namespace keyboard::evdev
