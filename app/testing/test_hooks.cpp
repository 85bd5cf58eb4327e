#include "testing/test_hooks.hpp"

#include <QFile>
#include <QFileSystemWatcher>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "hosts/ui/app_bridge.hpp"
#include "hosts/hosts.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "vnc_engine/session/spawn.hpp"

namespace velmarquin::test_hooks {
namespace {

using app::HostRowModel;
using app::Sessions;

constexpr std::string_view kTarget = "velmarquin::app";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Whole or not at all: the test reads the file as soon as it exists.
void write_whole(const QString& path, const QString& text) {
  QFile file(path + ".part");
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.toUtf8());
  file.close();
  QFile::remove(path);
  file.rename(path);
}

void write_rows(const HostRowModel& rows, const QString& path) {
  QString text;
  for (const auto& row : rows.rows()) text += qt(row.key) + '\t' + qt(row.name) + '\t' + qt(row.detail) + '\n';
  write_whole(path, text);
}

// Writes the framebuffer as binary PPM (RGB) through a temporary sibling; false on failure.
bool write_framebuffer_ppm(const framebuffer::SharedFramebuffer& shared, const std::filesystem::path& path) {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    std::shared_lock lock(shared.lock);
    const auto& fb = shared.framebuffer;
    width = fb.width();
    height = fb.height();
    const auto bytes = fb.storage_as_slice();
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = bytes.data() + y * fb.stride();
      std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x * 3 + 0] = row[x * 4 + 2];
        out[x * 3 + 1] = row[x * 4 + 1];
        out[x * 3 + 2] = row[x * 4 + 0];
      }
    }
  }
  const auto partial = std::filesystem::path(path.string() + ".part");
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string header = fmt::format("P6\n{} {}\n255\n", width, height);
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
            std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
  ok = std::fclose(file) == 0 && ok;
  std::error_code error;
  if (ok) std::filesystem::rename(partial, path, error);
  return ok && !error;
}

// Whole or not at all, through a temporary sibling: the test reads the file as soon as it exists.
void write_whole(const std::filesystem::path& path, std::string_view text) {
  const auto partial = std::filesystem::path(path.string() + ".part");
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) == 0 && ok) {
    std::error_code error;
    std::filesystem::rename(partial, path, error);
  }
}

// A method whose parameters are not one text takes one word for each, converted to the
// parameter's type ("host_protocol_chosen 1", "host_option_switched wallpaper false"); false
// where the object has no such method, or the words do not fit it.
bool invoke_with_words(QObject& target, const QByteArray& name, const QString& text) {
  const QMetaObject& meta = *target.metaObject();
  for (int i = 0; i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    const int count = method.parameterCount();
    if (method.name() != name || count == 0 || count > 2) continue;
    if (count == 1 && method.parameterMetaType(0) == QMetaType::fromType<QString>()) return false;
    const QStringList given = text.split(' ', Qt::SkipEmptyParts);
    if (given.size() != count) return false;
    std::array<QVariant, 2> values;
    std::array<QGenericArgument, 2> arguments;
    const QList<QByteArray> types = method.parameterTypes();
    for (int p = 0; p < count; ++p) {
      values[p] = given[p];
      if (!values[p].convert(method.parameterMetaType(p))) return false;
      arguments[p] = QGenericArgument(types[p].constData(), values[p].constData());
    }
    return method.invoke(&target, Qt::DirectConnection, arguments[0], arguments[1]);
  }
  return false;
}

// One line per row of the window's tab model: title, status, progress, prompt, live and the
// sign-in methods offered, separated by tabs.
void write_tab_rows(const Sessions& sessions, const std::filesystem::path& path) {
  std::string text;
  for (const auto& row : sessions.rows())
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}{}{}{}\n", row.title, row.connection_status, row.progress_stage,
                        row.prompt, row.live ? 1 : 0, row.offers_account ? "a" : "", row.offers_vnc_password ? "v" : "",
                        row.offers_ask ? "k" : "", row.offers_no_security ? "n" : "");
  write_whole(path, text);
}

// Every visible text element of the window in the order of the item tree, one per line: the
// window coordinates of its centre and its text, separated by tabs, so that a test reads what the
// panels show and can press a button by its caption; then "focus", an empty field and the first
// text inside the item that has the keyboard focus; then "focus_object", an empty field and the
// object name of that item or its nearest named ancestor.
void collect_texts(const QQuickItem& item, QString& out) {
  if (!item.isVisible()) return;
  if (item.inherits("QQuickText")) {
    const QString text = item.property("text").toString();
    const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    if (!text.isEmpty())
      out += QString::number(qRound(centre.x())) + '\t' + QString::number(qRound(centre.y())) + '\t' +
             QString(text).replace('\n', ' ') + '\n';
  }
  for (const QQuickItem* child : item.childItems()) collect_texts(*child, out);
}

void write_texts(QObject* owner, const QString& path) {
  auto* window = qobject_cast<QQuickWindow*>(owner);
  QString text;
  if (window != nullptr) {
    collect_texts(*window->contentItem(), text);
    QString focused;
    if (const QQuickItem* item = window->activeFocusItem()) collect_texts(*item, focused);
    text += QStringLiteral("focus\t\t") + focused.section('\n', 0, 0).section('\t', 2) + '\n';
    // The named element holding the focus, so a test types only once the field it means has it.
    QString named;
    for (const QQuickItem* item = window->activeFocusItem(); item != nullptr && named.isEmpty(); item = item->parentItem())
      named = item->objectName();
    text += QStringLiteral("focus_object\t\t") + named + '\n';
  }
  write_whole(path, text);
}

bool run_sidebar_command(app::AppBridge* bridge_of, std::string_view verb, std::string_view rest) {
  if (verb != "bridge" && verb != "bridge-set" && verb != "hosts") return false;
  if (bridge_of == nullptr) return true;
  auto& bridge = *bridge_of;
  const auto space = rest.find(' ');
  const QByteArray name = qt(rest.substr(0, space)).toUtf8();
  const QString text = space == std::string_view::npos ? QString() : qt(rest.substr(space + 1));
  if (verb == "hosts") {
    write_rows(*bridge.host_rows(), qt(rest));
  } else if (verb == "bridge-set") {
    bridge.setProperty(name.constData(), text);
  } else if (space == std::string_view::npos) {
    QMetaObject::invokeMethod(&bridge, name.constData());
  } else if (!invoke_with_words(bridge, name, text)) {
    QMetaObject::invokeMethod(&bridge, name.constData(), Q_ARG(QString, text));
  }
  return true;
}

// Each tab's first complete picture into the folder.
void dump_first_complete_pictures(Sessions& sessions, std::filesystem::path folder) {
  sessions.set_first_complete_picture_hook(
      [folder = std::move(folder)](std::uint64_t id, const framebuffer::SharedFramebuffer& shared) {
        const auto path = folder / fmt::format("tab-{}.ppm", id);
        if (!write_framebuffer_ppm(shared, path))
          ::logging::warn(kTarget, "the picture could not be written", {{"id", id}, {"path", path.string()}});
      });
}

// The folder is watched, not polled, so that a test of an idle program sees the program idle.
void start_control(const Targets& targets, std::filesystem::path dir) {
  auto take = [targets, dir] {
    std::error_code error;
    const auto taken = dir / "commands.taken";
    std::filesystem::rename(dir / "commands", taken, error);
    if (error) return;
    std::vector<std::string> lines;
    {
      std::ifstream in(taken);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    }
    std::filesystem::remove(taken, error);
    for (const auto& line : lines) run_command(targets, line);
  };
  auto* watcher = new QFileSystemWatcher(targets.owner);
  watcher->addPath(QString::fromStdString(dir.string()));
  QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, take);
  QTimer::singleShot(0, targets.owner, take);
}

std::optional<std::filesystem::path> folder_of(const char* variable) {
  const char* folder = std::getenv(variable);
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

// 32 bytes from 64 hexadecimal digits; colons (as openssl prints them) are skipped.
std::optional<std::array<std::uint8_t, 32>> fingerprint_of(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') continue;
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 1, value, 16);
    if (error != std::errc() || end != text.data() + i + 1 || digits >= 64) return std::nullopt;
    bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] * 16 + value);
    ++digits;
  }
  if (digits != 64) return std::nullopt;
  return bytes;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// "certificate TAB_ID REMEMBERED PRESENTED [HOST]": the tab's title names the host unless one
// is given.
void ask_certificate(Sessions& sessions, std::string_view rest) {
  const auto args = words(rest);
  if (args.size() < 3) return;
  std::uint64_t id = 0;
  if (std::from_chars(args[0].data(), args[0].data() + args[0].size(), id).ec != std::errc()) return;
  const auto remembered = fingerprint_of(args[1]);
  const auto presented = fingerprint_of(args[2]);
  const auto index = sessions.index_of(id);
  if (!remembered || !presented || !index) {
    ::logging::warn(kTarget, "the certificate command names no tab or no fingerprints", {{"command", rest}});
    return;
  }
  std::string host = args.size() > 3 ? std::string(args[3]) : sessions.rows().at(*index).title;
  sessions.ask_certificate(id, app::CertificateQuestion{std::move(host), *remembered, *presented});
}

// "offer TAB_ID PATH...": the host's drag out of tab TAB_ID.
void offer_dragged_files(Sessions& sessions, std::string_view rest) {
  const auto args = words(rest);
  if (args.empty()) return;
  std::uint64_t id = 0;
  if (std::from_chars(args[0].data(), args[0].data() + args[0].size(), id).ec != std::errc()) return;
  sessions.offer_dragged_files(id, std::vector<std::string>(args.begin() + 1, args.end()));
}

// "update-server ORIGIN KEY_FILE": the key is read from the file, as minisign wrote it.
void use_update_server(const Targets& targets, std::string_view rest) {
  const auto args = words(rest);
  if (args.size() != 2 || !targets.use_update_server) return;
  std::ifstream in{std::filesystem::path(args[1])};
  if (!in) {
    ::logging::warn(kTarget, "the update server's key file cannot be read", {{"path", args[1]}});
    return;
  }
  const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  targets.use_update_server(std::string(args[0]), key);
}

// "update-texts PATH": one line of what the update dialog shows: state, progress, version, notes,
// visible, failed step and detail, separated by tabs.
void write_update_texts(const QObject* texts, const std::filesystem::path& path) {
  if (texts == nullptr) return;
  const auto text = [texts](const char* name) { return texts->property(name).toString().toStdString(); };
  write_whole(path, fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", text("state"), text("progress"), text("version"),
                                text("notes"), texts->property("dialog_visible").toBool() ? 1 : 0, text("failure"),
                                text("failure_detail")));
}

// "transfers TAB_ID [ID:DONE:TOTAL:NAME]...": tab TAB_ID lists these transfers from the host,
// running while DONE is below TOTAL and done after; none lists an empty panel.
void place_transfers(Sessions& sessions, std::string_view rest) {
  const auto args = words(rest);
  std::uint64_t id = 0;
  if (args.empty() || std::from_chars(args[0].data(), args[0].data() + args[0].size(), id).ec != std::errc()) return;
  std::vector<vnc_engine::transfer::TransferEntry> transfers;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::array<std::uint64_t, 3> numbers{};
    std::string_view field = args[i];
    bool read = true;
    for (auto& number : numbers) {
      const auto colon = field.find(':');
      read = read && colon != std::string_view::npos &&
             std::from_chars(field.data(), field.data() + colon, number).ec == std::errc();
      if (!read) break;
      field.remove_prefix(colon + 1);
    }
    if (!read || numbers[0] > std::numeric_limits<std::uint32_t>::max()) {
      ::logging::warn(kTarget, "the transfers command names a row it cannot read", {{"row", args[i]}});
      return;
    }
    vnc_engine::transfer::TransferEntry entry;
    entry.id = static_cast<std::uint32_t>(numbers[0]);
    entry.done_bytes = numbers[1];
    entry.total_bytes = numbers[2];
    entry.name = std::string(field);
    entry.direction = vnc_engine::transfer::TransferDirection::FromServer;
    entry.state = numbers[1] < numbers[2] ? vnc_engine::transfer::TransferEntry::State::Running
                                          : vnc_engine::transfer::TransferEntry::State::Done;
    transfers.push_back(std::move(entry));
  }
  if (!sessions.place_transfers(id, std::move(transfers)))
    ::logging::warn(kTarget, "the transfers command names no tab", {{"command", rest}});
}

}  // namespace

void run_command(const Targets& targets, std::string_view line) {
  const auto space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  // The rest of a line may hold a secret (a password typed into a field): only the verb, and for
  // the bridge the name it reaches, are logged.
  const bool names_bridge = verb == "bridge" || verb == "bridge-set";
  ::logging::debug(kTarget, "test command",
                   {{"command", verb}, {"name", names_bridge ? rest.substr(0, rest.find(' ')) : std::string_view()}});
  if (!targets.sessions || !targets.hosts) return;
  auto& sessions = *targets.sessions;
  if (verb == "connect") {
    targets.hosts->connect_automatically(std::string(rest));
  } else if (verb == "close") {
    if (auto id = number(rest))
      if (auto index = sessions.index_of(*id)) sessions.close(*index);
  } else if (verb == "show") {
    if (auto index = number(rest)) sessions.show(static_cast<std::size_t>(*index));
  } else if (verb == "certificate") {
    ask_certificate(sessions, rest);
  } else if (verb == "offer") {
    offer_dragged_files(sessions, rest);
  } else if (verb == "transfers") {
    place_transfers(sessions, rest);
  } else if (verb == "statistics") {
    if (targets.owner) targets.owner->setProperty("statistics_open", rest == "on");
  } else if (verb == "rows") {
    write_tab_rows(sessions, std::filesystem::path(rest));
  } else if (verb == "update-server") {
    use_update_server(targets, rest);
  } else if (verb == "update-texts") {
    write_update_texts(targets.update_texts, std::filesystem::path(rest));
  } else if (verb == "texts") {
    write_texts(targets.owner, qt(rest));
  } else if (verb == "dump") {
    const auto gap = rest.find(' ');
    if (gap == std::string_view::npos) return;
    auto id = number(rest.substr(0, gap));
    if (!id) return;
    if (auto framebuffer = sessions.framebuffer(*id))
      write_framebuffer_ppm(*framebuffer, std::filesystem::path(rest.substr(gap + 1)));
  } else {
    run_sidebar_command(targets.bridge, verb, rest);
  }
}

void install(const Targets& targets) {
  if (auto frames = folder_of("VELMARQUIN_TEST_FRAME_DIR"); frames && targets.sessions)
    dump_first_complete_pictures(*targets.sessions, std::move(*frames));
  if (auto control = folder_of("VELMARQUIN_TEST_CONTROL")) start_control(targets, std::move(*control));
}

std::optional<gpu::GpuFault> forced_gpu_fault() {
  const char* forced = std::getenv("VELMARQUIN_TEST_GPU_FAIL");
  const std::string_view kind = forced != nullptr ? forced : "";
  const std::string reason = "forced by VELMARQUIN_TEST_GPU_FAIL";
  if (kind == "adapter") return gpu::GpuFault{gpu::GpuFault::Kind::Adapter, reason};
  if (kind == "device") return gpu::GpuFault{gpu::GpuFault::Kind::Device, reason};
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> failing_picture_size() {
  const char* size = std::getenv("VELMARQUIN_TEST_PICTURE_FAIL");
  if (size == nullptr) return std::nullopt;
  unsigned width = 0, height = 0;
  char end = 0;
  if (std::sscanf(size, "%ux%u%c", &width, &height, &end) != 2) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>{width, height};
}

}  // namespace velmarquin::test_hooks
