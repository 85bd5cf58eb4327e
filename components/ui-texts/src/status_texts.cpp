#include "ui/status_texts.hpp"

#include <array>

#include <fmt/format.h>

namespace ui {

namespace {

using Text = TranslatedText;

constexpr Text kHostFileFrame{"{} {} — {}. The file is left exactly as it is.",
                              "{} {} — {}. Файл оставлен как есть."};

// Index = kind - 1.
constexpr std::array<Text, 6> kHostFilePhrases{{
    {"could not be read", "не удалось прочитать"},  // 1
    {"is not a readable host file", "не является читаемым файлом хоста"},  // 2
    {"was written by a newer version", "записан более новой версией"},  // 3
    {"describes a connection that cannot be used", "описывает подключение, которым нельзя воспользоваться"},  // 4
    {"could not be upgraded", "не удалось обновить"},  // 5
    {"does not match its file name", "не соответствует имени своего файла"},  // 6
}};

constexpr Text kNewHostTitle{"New host", "Новый хост"};

// Index = code - 1.
constexpr std::array<Text, 5> kEncryptionNotes{{
    {"Not encrypted", "Не зашифровано"},  // 1
    {"VNC password: screen and clipboard not encrypted", "Пароль VNC: экран и буфер обмена не зашифрованы"},  // 2
    {"Apple login: screen, clipboard and input not encrypted", "Вход Apple: экран, буфер обмена и ввод не зашифрованы"},  // 3
    {"Apple SRP: password never sent, screen and clipboard not encrypted", "Apple SRP: пароль не передаётся, экран и буфер обмена не зашифрованы"},  // 4
    {"Encrypted input only: screen and clipboard not encrypted", "Зашифрован только ввод: экран и буфер обмена не зашифрованы"},  // 5
}};

constexpr Text kBrowsingFailed{"Browsing could not be started: {}",
                               "Не удалось начать поиск в сети: {}"};

constexpr Text kSessionFailed{"The session failed", "Сеанс не удался"};

// Index = cause - 1.
constexpr std::array<Text, 11> kSessionErrorTitles{{
    {"The app's runtime is unavailable", "Среда выполнения приложения недоступна"},  // 1
    {"Could not connect", "Не удалось подключиться"},  // 2
    {"Connection lost", "Соединение потеряно"},  // 3
    {"The server broke the protocol", "Сервер нарушил протокол"},  // 4
    {"Security could not be agreed", "Не удалось согласовать защиту"},  // 5
    {"Sign-in failed", "Не удалось войти"},  // 6
    {"The picture could not be decoded", "Не удалось декодировать изображение"},  // 7
    {"High Performance failed", "High Performance не удался"},  // 8
    {"Input fell behind", "Ввод не успевает за сеансом"},  // 9
    {"The renderer failed", "Сбой отрисовки"},  // 10
    {"Session interrupted", "Сеанс прерван"},  // 11
}};

// Index = detail - 1.
constexpr std::array<Text, 63> kSessionErrorDetails{{
    {"The host name could not be found.", "Имя хоста не найдено."},  // 1
    {"The host name has no address.", "У имени хоста нет адреса."},  // 2
    {"None of the host's addresses could be reached.", "Ни один адрес хоста не отвечает."},  // 3
    {"The host refused the connection. Check that remote access is turned on there and that the port is right.", "Хост отказал в соединении. Проверьте, что удалённый доступ на нём включён и порт указан верно."},  // 4
    {"The host cannot be reached. Check the network and that the host is on.", "Хост недоступен. Проверьте сеть и что хост включён."},  // 5
    {"The host did not answer in time.", "Хост не ответил вовремя."},  // 6
    {"The connection was reset.", "Соединение было сброшено."},  // 7
    {"The host closed the connection.", "Хост закрыл соединение."},  // 8
    {"The secure connection (TLS) could not be set up.", "Не удалось установить защищённое соединение (TLS)."},  // 9
    {"The account name or the password is wrong.", "Неверное имя учётной записи или пароль."},  // 10
    {"The password is wrong.", "Неверный пароль."},  // 11
    {"The host does not let this account in.", "Хост не пускает эту учётную запись."},  // 12
    {"The account's password has expired.", "Срок действия пароля учётной записи истёк."},  // 13
    {"The account is disabled.", "Учётная запись отключена."},  // 14
    {"The account is locked out.", "Учётная запись заблокирована."},  // 15
    {"The account is not allowed to sign in to this host remotely.", "Этой учётной записи не разрешён удалённый вход на этот хост."},  // 16
    {"The host refused the sign-in (status {}).", "Хост отказал во входе (статус {})."},  // 17
    {"The sign-in could not be completed.", "Не удалось выполнить вход."},  // 18
    {"The host asks for an account before the session starts, and none was given.", "Хост требует учётную запись до начала сеанса, а она не указана."},  // 19
    {"The server asks for a password.", "Сервер требует пароль."},  // 20
    {"The server asks for a name and a password.", "Сервер требует имя и пароль."},  // 21
    {"Too many sign-in attempts. Try again later.", "Слишком много попыток входа. Повторите позже."},  // 22
    {"The server could not prove that it knows the password. The password may be wrong, or something else answers in the server's place.", "Сервер не смог подтвердить, что знает пароль. Возможно, пароль неверен или вместо сервера отвечает кто-то другой."},  // 23
    {"The name and the password must each be 63 bytes or shorter for this sign-in method.", "Имя и пароль для этого способа входа должны быть не длиннее 63 байт каждый."},  // 24
    {"The host's certificate changed and was not accepted.", "Сертификат хоста изменился и не был принят."},  // 25
    {"The server asks for no sign-in, which is not allowed for this connection.", "Сервер не требует входа, а для этого подключения это запрещено."},  // 26
    {"The server chose a different way of joining than the one asked for.", "Сервер выбрал не тот способ подключения, который был запрошен."},  // 27
    {"The server uses a security type this app does not support.", "Сервер использует тип защиты, который приложение не поддерживает."},  // 28
    {"The server offers no security type this connection allows.", "Сервер не предлагает ни одного типа защиты, допустимого для этого подключения."},  // 29
    {"The host and the app could not agree on security.", "Хост и приложение не договорились о защите."},  // 30
    {"The server gave this reason:", "Сервер сообщил причину:"},  // 31
    {"The host does not offer High Performance.", "Хост не предлагает High Performance."},  // 32
    {"The host already has a High Performance session and allows one at a time.", "На хосте уже идёт сеанс High Performance, а одновременно разрешён только один."},  // 33
    {"The host refused High Performance.", "Хост отказал в High Performance."},  // 34
    {"The host did not answer the High Performance request in time.", "Хост не ответил на запрос High Performance вовремя."},  // 35
    {"The host did not start a High Performance display in time.", "Хост не запустил экран High Performance вовремя."},  // 36
    {"The host did not answer the High Performance restart in time.", "Хост не ответил на перезапуск High Performance вовремя."},  // 37
    {"The host's High Performance answer could not be read.", "Не удалось прочитать ответ хоста на запрос High Performance."},  // 38
    {"The host's video encoder did not start.", "Видеокодировщик хоста не запустился."},  // 39
    {"The High Performance stream ended.", "Поток High Performance прервался."},  // 40
    {"The High Performance stream did not recover after {} restarts in a row.", "Поток High Performance не восстановился после {} перезапусков подряд."},  // 41
    {"The network ports for High Performance are unavailable on this computer.", "Сетевые порты для High Performance недоступны на этом компьютере."},  // 42
    {"The network ports for High Performance were lost.", "Сетевые порты для High Performance потеряны."},  // 43
    {"The High Performance request could not be prepared.", "Не удалось подготовить запрос High Performance."},  // 44
    {"The High Performance video decoder could not start.", "Не удалось запустить видеодекодер High Performance."},  // 45
    {"This computer has no video decoder for High Performance.", "На этом компьютере нет видеодекодера для High Performance."},  // 46
    {"The host's address is unknown.", "Адрес хоста неизвестен."},  // 47
    {"An administrator disconnected the session.", "Сеанс отключён администратором."},  // 48
    {"An administrator signed the session out.", "Администратор завершил сеанс."},  // 49
    {"The session was idle longer than the host allows.", "Сеанс простаивал дольше, чем разрешает хост."},  // 50
    {"The session ran longer than the host allows.", "Сеанс длился дольше, чем разрешает хост."},  // 51
    {"Another user connected to the host, and this session was disconnected.", "К хосту подключился другой пользователь, и этот сеанс был отключён."},  // 52
    {"The host ran out of memory.", "Хосту не хватило памяти."},  // 53
    {"The host denied the connection.", "Хост отказал в подключении."},  // 54
    {"This account has no permission to connect to the host remotely.", "У этой учётной записи нет прав на удалённое подключение к хосту."},  // 55
    {"The host does not accept saved credentials and asks for them at every connection.", "Хост не принимает сохранённые учётные данные и требует вводить их при каждом подключении."},  // 56
    {"The host is shutting down.", "Хост выключается."},  // 57
    {"The host is restarting.", "Хост перезагружается."},  // 58
    {"A component of the host failed (code {}).", "На хосте произошёл сбой компонента (код {})."},  // 59
    {"Remote Desktop licensing on the host failed (code {}).", "Сбой лицензирования удалённого рабочего стола на хосте (код {})."},  // 60
    {"The host's connection broker ended the session (code {}).", "Брокер подключений хоста завершил сеанс (код {})."},  // 61
    {"The host ended the session (code {}).", "Хост завершил сеанс (код {})."},  // 62
    {"The picture could not be drawn on this computer.", "Не удалось отрисовать изображение на этом компьютере."},  // 63
}};

constexpr Text kClear{"clear", "очистить"};
constexpr Text kNearby{"Nearby", "Рядом"};
constexpr Text kRecentSessions{"Recent sessions", "Недавние сеансы"};

constexpr std::array<std::string_view, 2> kUnreadableEn{"{n} host file could not be read",
                                                         "{n} host files could not be read"};
constexpr std::array<std::string_view, 3> kUnreadableRu{"{n} файл хоста не удалось прочитать",
                                                         "{n} файла хоста не удалось прочитать",
                                                         "{n} файлов хоста не удалось прочитать"};

constexpr Text kNever{"never", "никогда"};
constexpr Text kJustNow{"just now", "только что"};
constexpr std::array<std::string_view, 2> kMinutesEn{"{n} min ago", "{n} min ago"};
constexpr std::array<std::string_view, 3> kMinutesRu{"{n} мин назад", "{n} мин назад", "{n} мин назад"};
constexpr std::array<std::string_view, 2> kHoursEn{"{n} h ago", "{n} h ago"};
constexpr std::array<std::string_view, 3> kHoursRu{"{n} ч назад", "{n} ч назад", "{n} ч назад"};
constexpr std::array<std::string_view, 2> kDaysEn{"{n} d ago", "{n} d ago"};
constexpr std::array<std::string_view, 3> kDaysRu{"{n} д назад", "{n} д назад", "{n} д назад"};

constexpr Text kLastConnectedSaved{"last connected {}, saved {}", "подключался {}, сохранён {}"};

constexpr std::string_view kModeSeparator = ", ";
constexpr Text kViewOnly{"view only", "только просмотр"};
constexpr Text kExclusive{"exclusive", "монопольно"};
// Index = console mode - 1: virtual display, share the console asking, take it without asking.
constexpr std::array<Text, 3> kConsoleModes{{
    {"virtual display", "виртуальный дисплей"},
    {"shares console", "консоль с запросом"},
    {"takes console", "консоль без запроса"},
}};

constexpr Text kStalePassword{
    "The password for this host is still in the credential store ({}): {}",
    "Пароль этого хоста всё ещё в хранилище учётных данных ({}): {}"};

// Index = code - 1.
constexpr std::array<Text, 13> kConnectionProgress{{
    {"Starting High Performance…", "Запуск High Performance…"},  // 1
    {"Resolving {}…", "Поиск адреса {}…"},  // 2
    {"Connecting to {}…", "Подключение к {}…"},  // 3
    {"Negotiating…", "Настройка соединения…"},  // 4
    {"Waiting for sign-in", "Ожидание входа"},  // 5
    {"Signing in…", "Вход…"},  // 6
    {"The host's certificate changed", "Сертификат хоста изменился"},  // 7
    {"Preparing the desktop…", "Подготовка рабочего стола…"},  // 8
    {"Choosing how to join…", "Выбор способа подключения…"},  // 9
    {"Connection lost, retrying in {}s (attempt {} of {})", "Связь потеряна, повтор через {} с (попытка {} из {})"},  // 10
    {"Connection lost, reconnecting…", "Связь потеряна, переподключение…"},  // 11
    {"Disconnecting…", "Отключение…"},  // 12
    {"The session failed", "Сеанс не удался"},  // 13
}};

// The entry for a 1-based code, or nothing when the code is outside the table.
template <std::size_t N>
const Text* entry(const std::array<Text, N>& table, std::int64_t code) {
  if (code < 1 || code > static_cast<std::int64_t>(N)) return nullptr;
  return &table[static_cast<std::size_t>(code - 1)];
}

std::string decimal(std::int32_t value) { return fmt::format_int(value).str(); }

}  // namespace

std::string StatusTexts::host_file_problem(const HostFileProblem& problem) const {
  if (problem.kind == 0) return problem.detail;
  const Text* phrase = entry(kHostFilePhrases, problem.kind);
  const std::string phrase_text = phrase ? translations_.translate(*phrase) : std::string();
  return translations_.translate(kHostFileFrame, {problem.file, phrase_text, problem.detail});
}

std::string StatusTexts::new_host_title() const { return translations_.translate(kNewHostTitle); }

std::string StatusTexts::encryption_note(std::int32_t code) const {
  const Text* note = entry(kEncryptionNotes, code);
  return note ? translations_.translate(*note) : std::string();
}

std::string StatusTexts::browsing_failed(std::string_view reason) const {
  if (reason.empty()) return {};
  return translations_.translate(kBrowsingFailed, {reason});
}

std::string StatusTexts::session_error_detail(std::uint8_t detail, std::string_view argument) const {
  const Text* sentence = entry(kSessionErrorDetails, detail);
  return sentence ? translations_.translate(*sentence, {argument}) : std::string();
}

std::string StatusTexts::session_error_title(std::uint8_t cause) const {
  const Text* title = entry(kSessionErrorTitles, cause);
  return translations_.translate(title ? *title : kSessionFailed);
}

std::string StatusTexts::clear_label(std::int32_t section_kind) const {
  return section_kind == 2 ? translations_.translate(kClear) : std::string();
}

std::string StatusTexts::unreadable_host_files(std::int32_t count) const {
  if (count == 0) return {};
  return translations_.translate_plural({kUnreadableEn, kUnreadableRu}, count);
}

std::string StatusTexts::relative_time(const RelativeTime& time) const {
  switch (time.unit) {
    case 1:
      return translations_.translate(kNever);
    case 2:
      return translations_.translate(kJustNow);
    case 3:
      return translations_.translate_plural({kMinutesEn, kMinutesRu}, time.count);
    case 4:
      return translations_.translate_plural({kHoursEn, kHoursRu}, time.count);
    case 5:
      return translations_.translate_plural({kDaysEn, kDaysRu}, time.count);
    case 6:
      return time.text;
    default:
      return {};
  }
}

std::string StatusTexts::session_mode_text(std::string_view base, bool view_only, bool exclusive,
                                           std::int32_t console_mode) const {
  std::string out(base);
  auto append = [&](const Text& part) {
    out += kModeSeparator;
    out += translations_.translate(part);
  };
  if (view_only) append(kViewOnly);
  if (exclusive) append(kExclusive);
  if (const Text* mode = entry(kConsoleModes, console_mode)) append(*mode);
  return out;
}

std::string StatusTexts::last_connected_saved(const RelativeTime& last_connected,
                                              const RelativeTime& saved) const {
  const std::string first = relative_time(last_connected);
  const std::string second = relative_time(saved);
  return translations_.translate(kLastConnectedSaved, {first, second});
}

std::string StatusTexts::section_title(std::int32_t section_kind) const {
  switch (section_kind) {
    case 1:
      return translations_.translate(kNearby);
    case 2:
      return translations_.translate(kRecentSessions);
    default:
      return {};
  }
}

std::string StatusTexts::stale_password_note(std::string_view first, std::string_view second) const {
  return translations_.translate(kStalePassword, {first, second});
}

std::string StatusTexts::connection_progress(std::int32_t code, std::string_view host,
                                             std::int32_t seconds, std::int32_t attempt,
                                             std::int32_t attempts_allowed) const {
  const Text* text = entry(kConnectionProgress, code);
  if (!text) return {};
  if (code == 2 || code == 3) return translations_.translate(*text, {host});
  if (code == 10) {
    const std::string s = decimal(seconds);
    const std::string a = decimal(attempt);
    const std::string n = decimal(attempts_allowed);
    return translations_.translate(*text, {s, a, n});
  }
  return translations_.translate(*text);
}

}  // namespace ui
