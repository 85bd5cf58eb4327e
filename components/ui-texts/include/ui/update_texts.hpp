// The self-update state as the application last reported it, and the one status line the
// update dialog shows for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/translation.hpp"

namespace ui {

struct UpdateTexts {
  static constexpr std::int32_t kIdle = 0;
  static constexpr std::int32_t kChecking = 1;
  static constexpr std::int32_t kUpToDate = 2;
  static constexpr std::int32_t kUpdateAvailable = 3;
  static constexpr std::int32_t kDownloading = 4;
  static constexpr std::int32_t kInstalling = 5;
  static constexpr std::int32_t kFailed = 6;

  // Values of `failure` in the failed state; any other value is a failed check.
  static constexpr std::int32_t kDownloadFailed = 1;
  static constexpr std::int32_t kInstallFailed = 2;

  Translations translations;
  std::int32_t update_state = kIdle;
  std::int32_t failure = 0;  // read only in the failed state
  std::string version;       // read only while available, downloading or installing
  bool dialog_visible = false;
  // Without a handler the dismissal does nothing.
  std::function<void()> update_dialog_dismissed;

  std::string status_text() const;
};

}  // namespace ui
