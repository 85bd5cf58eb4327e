/*
 * Turns the current update state into a status text in the chosen language. The state selects a
 * pair of English and Russian texts, and translate picks one of them and puts the version into its
 * "{}" slot.
 */
#include "ui/update_texts.hpp"

namespace ui {

namespace {

constexpr TranslatedText kCheckingText{"Checking for updates…", "Проверка обновлений…"};
constexpr TranslatedText kUpToDateText{"Velmarquin is up to date", "Установлена последняя версия Velmarquin"};
// Both languages need the "{}": a text without it would silently drop the version.
constexpr TranslatedText kAvailableText{"Velmarquin {} is available", "Доступна версия Velmarquin {}"};
constexpr TranslatedText kDownloadingText{"Downloading Velmarquin {}…", "Загрузка Velmarquin {}…"};
constexpr TranslatedText kInstallingText{"Installing Velmarquin {}…", "Установка Velmarquin {}…"};
constexpr TranslatedText kDownloadFailedText{"The update could not be downloaded",
                                         "Не удалось загрузить обновление"};
constexpr TranslatedText kInstallFailedText{"The update could not be installed",
                                        "Не удалось установить обновление"};
constexpr TranslatedText kCheckFailedText{"The check for updates failed", "Не удалось проверить обновления"};

}  // namespace

std::string UpdateTexts::status_text() const {
  switch (update_state) {
    case kChecking:
      return translations.translate(kCheckingText);
    case kUpToDate:
      return translations.translate(kUpToDateText);
    case kUpdateAvailable:
      return translations.translate(kAvailableText, {version});
    case kDownloading:
      return translations.translate(kDownloadingText, {version});
    case kInstalling:
      return translations.translate(kInstallingText, {version});
    case kFailed:
      // The failure kind is read only in the failed state, so it does not affect the other texts.
      switch (failure) {
        case kDownloadFailed:
          return translations.translate(kDownloadFailedText);
        case kInstallFailed:
          return translations.translate(kInstallFailedText);
        // Any failure other than a download or an install is reported as a failed check.
        default:
          return translations.translate(kCheckFailedText);
      }
    default:
      // States without a text of their own give an empty string.
      return {};
  }
}

}  // namespace ui
