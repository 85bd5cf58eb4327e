// The commands the application sends a running VNC session through its command channel.
#pragma once

#include "secure/secret.hpp"
#include "session_core/clipboard.hpp"
#include "session_core/types.hpp"
#include "vnc_engine/session/config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vnc_engine::session {

// The user's answer to a sign-in prompt. A user name and password for AppleAccount, a password
// for VncPassword, nothing for the other kinds. The password wipes itself when dropped.
struct SignInAnswer {
  session_core::CredentialKind kind = session_core::CredentialKind::VncPassword;
  std::optional<std::string> user_name;
  std::optional<secure::SecretString> password;

  static SignInAnswer vnc_password(std::string_view password);
  static SignInAnswer apple_account(std::string user_name, std::string_view password);
  static SignInAnswer without_credentials(session_core::CredentialKind kind);
};

namespace command {
struct RequestFullUpdate {};
struct SendClipboardText {
  std::string text;
};
struct SendClipboard {
  session_core::ClipboardContent content;
};
struct OfferClipboard {
  session_core::ClipboardFlavors flavors;
};
struct RequestHostPasteboard {};
struct SetViewOnly {
  bool view_only = false;
};
struct Disconnect {};
struct SessionChoice {
  AppleSessionMode mode = AppleSessionMode::ShareConsoleAsking;
};
struct SetScaleFactor {
  double factor = 1.0;
};
struct SetQuality {
  Quality quality = Quality::Adaptive;
};
struct SelectDisplay {
  bool one_display = false;
  std::uint32_t display_id = 0;
};
struct RequestDesktopSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t scale = 100;
};
struct RequestHighPerformance {};
struct RequestKeyframe {};
struct SetCurtain {
  bool on = false;
};
struct RequestHostDrag {};
struct CancelHostDrag {};
struct StartDrop {
  std::vector<std::string> paths;
  session_core::ClipboardContent content;
  double x = 0;
  double y = 0;
};
struct FinishDrop {
  double x = 0;
  double y = 0;
};
struct CancelDrop {};
struct ReceiveFiles {
  std::vector<std::string> paths;
  std::string text;
  bool flag = false;
};
struct CancelTransfer {
  std::uint32_t session_id = 0;
};
}  // namespace command

using Command = std::variant<command::RequestFullUpdate, command::SendClipboardText, command::SendClipboard,
                             command::OfferClipboard, command::RequestHostPasteboard, command::SetViewOnly,
                             command::Disconnect, SignInAnswer, command::SessionChoice, command::SetScaleFactor,
                             command::SetQuality, command::SelectDisplay, command::RequestDesktopSize,
                             command::RequestHighPerformance, command::RequestKeyframe, command::SetCurtain,
                             command::RequestHostDrag, command::CancelHostDrag, command::StartDrop,
                             command::FinishDrop, command::CancelDrop, command::ReceiveFiles,
                             command::CancelTransfer>;

}  // namespace vnc_engine::session
