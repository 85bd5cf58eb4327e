#include "ui/status_texts.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace status_texts_test {

using ui::RelativeTime;
using ui::StatusTexts;

struct Case {
  std::string label;
  std::function<std::string(const StatusTexts&)> call;
  std::string english;
  std::string russian;
};

// Each case in English, in Russian, and with an index past the list (English again).
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(StatusTexts(ui::Translations(ui::kEnglish))), c.english) << c.label;
    EXPECT_EQ(c.call(StatusTexts(ui::Translations(ui::kRussian))), c.russian) << c.label;
    EXPECT_EQ(c.call(StatusTexts(ui::Translations(2))), c.english) << c.label << " (index 2)";
  }
}

TEST(StatusTexts, HostFileProblem) {
  auto problem = [](std::int32_t kind, std::string file = "office.json") {
    return [=](const StatusTexts& t) { return t.host_file_problem({"bad JSON", file, kind}); };
  };
  check({
      {"kind 0", problem(0), "bad JSON", "bad JSON"},
      {"kind 1", problem(1),
       "office.json could not be read — bad JSON. The file is left exactly as it is.",
       "office.json не удалось прочитать — bad JSON. Файл оставлен как есть."},
      {"kind 3", problem(3),
       "office.json was written by a newer version — bad JSON. The file is left exactly as it is.",
       "office.json записан более новой версией — bad JSON. Файл оставлен как есть."},
      {"kind 6", problem(6),
       "office.json does not match its file name — bad JSON. The file is left exactly as it is.",
       "office.json не соответствует имени своего файла — bad JSON. Файл оставлен как есть."},
      {"kind 7", problem(7), "office.json  — bad JSON. The file is left exactly as it is.",
       "office.json  — bad JSON. Файл оставлен как есть."},
      {"kind -1", problem(-1), "office.json  — bad JSON. The file is left exactly as it is.",
       "office.json  — bad JSON. Файл оставлен как есть."},
      {"file name with braces", problem(5, "{}.json"),
       "{}.json could not be upgraded — bad JSON. The file is left exactly as it is.",
       "{}.json не удалось обновить — bad JSON. Файл оставлен как есть."},
  });
}

TEST(StatusTexts, FixedTitlesAndLabels) {
  auto title = [](std::int32_t kind) {
    return [=](const StatusTexts& t) { return t.section_title(kind); };
  };
  auto clear = [](std::int32_t kind) {
    return [=](const StatusTexts& t) { return t.clear_label(kind); };
  };
  check({
      {"new host", [](const StatusTexts& t) { return t.new_host_title(); }, "New host", "Новый хост"},
      {"section 1", title(1), "Nearby", "Рядом"},
      {"section 2", title(2), "Recent sessions", "Недавние сеансы"},
      {"section 0", title(0), "", ""},
      {"section 3", title(3), "", ""},
      {"clear 2", clear(2), "clear", "очистить"},
      {"clear 1", clear(1), "", ""},
      {"clear 0", clear(0), "", ""},
  });
}

TEST(StatusTexts, EncryptionNote) {
  auto note = [](std::int32_t code) {
    return [=](const StatusTexts& t) { return t.encryption_note(code); };
  };
  check({
      {"code 0", note(0), "", ""},
      {"code 1", note(1), "Not encrypted", "Не зашифровано"},
      {"code 2", note(2), "VNC password: screen and clipboard not encrypted",
       "Пароль VNC: экран и буфер обмена не зашифрованы"},
      {"code 4", note(4), "Apple SRP: password never sent, screen and clipboard not encrypted",
       "Apple SRP: пароль не передаётся, экран и буфер обмена не зашифрованы"},
      {"code 5", note(5), "Encrypted input only: screen and clipboard not encrypted",
       "Зашифрован только ввод: экран и буфер обмена не зашифрованы"},
      {"code 6", note(6), "", ""},
      {"code -1", note(-1), "", ""},
  });
}

TEST(StatusTexts, BrowsingFailedAndStalePassword) {
  check({
      {"empty reason", [](const StatusTexts& t) { return t.browsing_failed(""); }, "", ""},
      {"reason", [](const StatusTexts& t) { return t.browsing_failed("daemon not running"); },
       "Browsing could not be started: daemon not running",
       "Не удалось начать поиск в сети: daemon not running"},
      {"stale password", [](const StatusTexts& t) { return t.stale_password_note("{}", "locked"); },
       "The password for this host is still in the credential store ({}): locked",
       "Пароль этого хоста всё ещё в хранилище учётных данных ({}): locked"},
  });
}

TEST(StatusTexts, SessionErrorTitle) {
  auto title = [](std::uint8_t cause) {
    return [=](const StatusTexts& t) { return t.session_error_title(cause); };
  };
  check({
      {"cause 0", title(0), "The session failed", "Сеанс не удался"},
      {"cause 1", title(1), "The app's runtime is unavailable", "Среда выполнения приложения недоступна"},
      {"cause 6", title(6), "Sign-in failed", "Не удалось войти"},
      {"cause 11", title(11), "Session interrupted", "Сеанс прерван"},
      {"cause 12", title(12), "The session failed", "Сеанс не удался"},
      {"cause 255", title(255), "The session failed", "Сеанс не удался"},
  });
}

TEST(StatusTexts, SessionErrorDetail) {
  auto detail = [](std::uint8_t value, std::string argument = "0xC000006D") {
    return [=](const StatusTexts& t) { return t.session_error_detail(value, argument); };
  };
  check({
      {"detail 0", detail(0), "", ""},
      {"detail 1", detail(1), "The host name could not be found.", "Имя хоста не найдено."},
      {"detail 17", detail(17), "The host refused the sign-in (status 0xC000006D).",
       "Хост отказал во входе (статус 0xC000006D)."},
      {"detail 31 ignores its argument", detail(31), "The server gave this reason:",
       "Сервер сообщил причину:"},
      {"detail 41", detail(41, "5"),
       "The High Performance stream did not recover after 5 restarts in a row.",
       "Поток High Performance не восстановился после 5 перезапусков подряд."},
      {"detail 59", detail(59, "7"), "A component of the host failed (code 7).",
       "На хосте произошёл сбой компонента (код 7)."},
      {"detail 60", detail(60, "8"), "Remote Desktop licensing on the host failed (code 8).",
       "Сбой лицензирования удалённого рабочего стола на хосте (код 8)."},
      {"detail 61", detail(61, "9"), "The host's connection broker ended the session (code 9).",
       "Брокер подключений хоста завершил сеанс (код 9)."},
      {"detail 62", detail(62, "{}"), "The host ended the session (code {}).",
       "Хост завершил сеанс (код {})."},
      {"detail 63", detail(63), "The picture could not be drawn on this computer.",
       "Не удалось отрисовать изображение на этом компьютере."},
      {"detail 64", detail(64), "", ""},
      {"detail 255", detail(255), "", ""},
  });
}

TEST(StatusTexts, UnreadableHostFiles) {
  auto files = [](std::int32_t count) {
    return [=](const StatusTexts& t) { return t.unreadable_host_files(count); };
  };
  check({
      {"0", files(0), "", ""},
      {"1", files(1), "1 host file could not be read", "1 файл хоста не удалось прочитать"},
      {"3", files(3), "3 host files could not be read", "3 файла хоста не удалось прочитать"},
      {"5", files(5), "5 host files could not be read", "5 файлов хоста не удалось прочитать"},
      {"21", files(21), "21 host files could not be read", "21 файл хоста не удалось прочитать"},
      {"-1", files(-1), "-1 host files could not be read", "-1 файлов хоста не удалось прочитать"},
  });
}

TEST(StatusTexts, RelativeTime) {
  auto at = [](std::int32_t unit, std::int32_t count = 0, std::string text = "") {
    return [=](const StatusTexts& t) { return t.relative_time(RelativeTime{text, count, unit}); };
  };
  check({
      {"never", at(1), "never", "никогда"},
      {"just now", at(2), "just now", "только что"},
      {"1 minute", at(3, 1), "1 min ago", "1 мин назад"},
      {"21 minutes", at(3, 21), "21 min ago", "21 мин назад"},
      {"3 hours", at(4, 3), "3 h ago", "3 ч назад"},
      {"12 days", at(5, 12), "12 d ago", "12 д назад"},
      {"own text", at(6, 4, "12 March {}"), "12 March {}", "12 March {}"},
      {"unit 0", at(0, 4, "x"), "", ""},
      {"unit 7", at(7, 4, "x"), "", ""},
  });
}

TEST(StatusTexts, LastConnectedSaved) {
  check({
      {"both", [](const StatusTexts& t) {
         return t.last_connected_saved({"", 5, 3}, {"", 0, 1});
       },
       "last connected 5 min ago, saved never", "подключался 5 мин назад, сохранён никогда"},
      {"unknown units", [](const StatusTexts& t) {
         return t.last_connected_saved({"", 5, 0}, {"{}", 0, 6});
       },
       "last connected , saved {}", "подключался , сохранён {}"},
  });
}

TEST(StatusTexts, SessionModeText) {
  auto mode = [](std::string base, bool view_only, bool exclusive, std::int32_t console) {
    return [=](const StatusTexts& t) {
      return t.session_mode_text(base, view_only, exclusive, console);
    };
  };
  check({
      {"base only", mode("Screen Sharing", false, false, 0), "Screen Sharing", "Screen Sharing"},
      {"empty base", mode("", true, false, 2), ", view only, shares console",
       ", только просмотр, консоль с запросом"},
      {"everything", mode("VNC", true, true, 1), "VNC, view only, exclusive, virtual display",
       "VNC, только просмотр, монопольно, виртуальный дисплей"},
      {"takes console", mode("VNC", false, true, 3), "VNC, exclusive, takes console",
       "VNC, монопольно, консоль без запроса"},
      {"unknown console mode", mode("VNC", false, false, 4), "VNC", "VNC"},
      {"negative console mode", mode("VNC", false, false, -1), "VNC", "VNC"},
  });
}

TEST(StatusTexts, ConnectionProgress) {
  auto progress = [](std::int32_t code) {
    return [=](const StatusTexts& t) { return t.connection_progress(code, "office.local", 4, 2, 5); };
  };
  check({
      {"code 0", progress(0), "", ""},
      {"code 1", progress(1), "Starting High Performance…", "Запуск High Performance…"},
      {"code 2", progress(2), "Resolving office.local…", "Поиск адреса office.local…"},
      {"code 3", progress(3), "Connecting to office.local…", "Подключение к office.local…"},
      {"code 7", progress(7), "The host's certificate changed", "Сертификат хоста изменился"},
      {"code 10", progress(10), "Connection lost, retrying in 4s (attempt 2 of 5)",
       "Связь потеряна, повтор через 4 с (попытка 2 из 5)"},
      {"code 13", progress(13), "The session failed", "Сеанс не удался"},
      {"code 14", progress(14), "", ""},
      {"code -1", progress(-1), "", ""},
      {"host with braces", [](const StatusTexts& t) { return t.connection_progress(3, "{}", 0, 0, 0); },
       "Connecting to {}…", "Подключение к {}…"},
  });
}

}  // namespace status_texts_test
