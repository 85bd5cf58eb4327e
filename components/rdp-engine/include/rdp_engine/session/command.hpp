// The commands the application sends a running RDP session through its command channel.
#pragma once

#include "rdp_engine/session/config.hpp"
#include "secure/secret.hpp"
#include "session_core/clipboard.hpp"
#include "session_core/types.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace rdp_engine::session {

namespace command {
struct Refresh {};
struct LocalText {
  std::string text;
};
struct LocalContent {
  session_core::ClipboardContent content;
};
struct OfferFlavors {
  session_core::ClipboardFlavors flavors;
};
struct RequestHostClipboard {};
struct SetViewOnly {
  bool on = false;
};
struct Disconnect {};
// The user's answer to a sign-in prompt; the password wipes itself when dropped.
struct SignIn {
  session_core::CredentialKind kind = session_core::CredentialKind::WindowsAccount;
  std::string account;
  secure::SecretString password;
};
struct TrustCertificate {
  bool accept = false;
};
struct Resize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct SetKeyboardMode {
  KeyboardMode mode = KeyboardMode::Remote;
};
using Setting = std::variant<TrustCertificate, Resize, SetKeyboardMode>;
}  // namespace command

using Command = std::variant<command::Refresh, command::LocalText, command::LocalContent, command::OfferFlavors,
                             command::RequestHostClipboard, command::SetViewOnly, command::Disconnect,
                             command::SignIn, command::Setting>;

}  // namespace rdp_engine::session
