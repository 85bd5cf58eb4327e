#include "ui/update_texts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace update_texts_test {

TEST(UpdateTextsStatus, TextByStateAndLanguage) {
  struct Case {
    std::int32_t state;
    std::int32_t failure;
    std::string english;
    std::string russian;
  };
  const Case cases[] = {
      {0, 0, "", ""},
      {0, 2, "", ""},
      {1, 0, "Checking for updates…", "Проверка обновлений…"},
      {2, 0, "Velmarquin is up to date", "Установлена последняя версия Velmarquin"},
      {3, 0, "Velmarquin 2.4.1 is available", "Доступна версия Velmarquin 2.4.1"},
      {4, 0, "Downloading Velmarquin 2.4.1…", "Загрузка Velmarquin 2.4.1…"},
      {5, 0, "Installing Velmarquin 2.4.1…", "Установка Velmarquin 2.4.1…"},
      {6, 1, "The update could not be downloaded", "Не удалось загрузить обновление"},
      {6, 2, "The update could not be installed", "Не удалось установить обновление"},
      {6, 0, "The check for updates failed", "Не удалось проверить обновления"},
      {6, 3, "The check for updates failed", "Не удалось проверить обновления"},
      {6, -1, "The check for updates failed", "Не удалось проверить обновления"},
      {7, 1, "", ""},
      {-1, 0, "", ""},
  };
  for (const auto& c : cases) {
    ui::UpdateTexts texts;
    texts.update_state = c.state;
    texts.failure = c.failure;
    texts.version = "2.4.1";
    EXPECT_EQ(texts.status_text(), c.english) << "state " << c.state << ", failure " << c.failure;
    texts.translations = ui::Translations(ui::kRussian);
    EXPECT_EQ(texts.status_text(), c.russian) << "state " << c.state << ", failure " << c.failure;
    texts.translations = ui::Translations(5);
    EXPECT_EQ(texts.status_text(), c.english) << "state " << c.state << ", language 5";
  }
}

TEST(UpdateTextsStatus, VersionIsShownAsItIs) {
  ui::UpdateTexts texts;
  texts.update_state = ui::UpdateTexts::kUpdateAvailable;
  texts.version = "{}";
  EXPECT_EQ(texts.status_text(), "Velmarquin {} is available");
  texts.version = "";
  EXPECT_EQ(texts.status_text(), "Velmarquin  is available");
}

}  // namespace update_texts_test
