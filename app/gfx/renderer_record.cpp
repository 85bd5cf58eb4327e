/*
 * Stores what a GL adapter reported, together with the keys it was read under, and decides whether
 * a later start may reuse it. format_record writes the text and reading_for accepts it only if it
 * has the same shape and the current keys in the same order. plan_adapter combines that check with
 * the forced settings, while read_record and write_record move the text to and from disk.
 */
#include "gfx/renderer_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "connection_store/store_file.hpp"

namespace velmarquin::gpu {
namespace {

constexpr std::string_view kHeader = "velmarquin adapter record 1";
constexpr std::string_view kKeyPrefix = "key ";
// Far above any record; a file this large is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// Values are environment texts and server names: one line each, whatever they hold.
std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The backslash is doubled so that a literal backslash followed by n does not come back as a
    // newline.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    // A lone backslash at the end, or one before any other character, makes the value invalid
    // instead of being guessed at.
    if (++i == value.size()) return std::nullopt;
    if (value[i] == '\\') {
      out.push_back('\\');
    } else if (value[i] == 'n') {
      out.push_back('\n');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// "name=value" with the value unescaped.
std::optional<std::pair<std::string, std::string>> split_entry(std::string_view line) {
  // The first equals sign splits the line, so the value may contain more of them.
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  auto value = unescaped(line.substr(equals + 1));
  if (!value) return std::nullopt;
  return std::pair(std::string(line.substr(0, equals)), std::move(*value));
}

}  // namespace

std::string format_record(const RendererKeys& keys, const AdapterReading& reading) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [name, value] : keys.entries) out += std::string(kKeyPrefix) + name + '=' + escaped(value) + '\n';
  out += "renderer=" + escaped(reading.renderer) + '\n';
  out += "vendor=" + escaped(reading.vendor) + '\n';
  out += "version=" + escaped(reading.version) + '\n';
  return out;
}

std::optional<AdapterReading> reading_for(std::string_view record, const RendererKeys& keys) {
  // Rejects a text cut off in its last line, and guarantees that the find below always meets a
  // newline.
  if (record.empty() || record.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < record.size();) {
    const auto end = record.find('\n', start);
    lines.push_back(record.substr(start, end - start));
    start = end + 1;
  }
  const std::size_t key_count = keys.entries.size();
  // The 4 is the header plus the renderer, vendor and version lines: two keys need exactly 6
  // lines.
  if (lines.size() != key_count + 4 || lines[0] != kHeader) return std::nullopt;
  for (std::size_t i = 0; i < key_count; ++i) {
    if (!lines[1 + i].starts_with(kKeyPrefix)) return std::nullopt;
    auto entry = split_entry(lines[1 + i].substr(kKeyPrefix.size()));
    // One changed, added or reordered key discards the whole reading.
    if (!entry || *entry != keys.entries[i]) return std::nullopt;
  }
  AdapterReading reading;
  const std::array<std::pair<std::string_view, std::string*>, 3> fields{
      {{"renderer", &reading.renderer}, {"vendor", &reading.vendor}, {"version", &reading.version}}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto entry = split_entry(lines[1 + key_count + i]);
    if (!entry || entry->first != fields[i].first) return std::nullopt;
    *fields[i].second = std::move(entry->second);
  }
  // Vendor and version may be empty, but without a renderer name there is nothing to classify.
  if (reading.renderer.empty()) return std::nullopt;
  return reading;
}

AdapterPlan plan_adapter(std::optional<std::string_view> record, const std::optional<RendererKeys>& keys,
                         std::optional<Renderer> forced_renderer, bool fault_forced) {
  AdapterPlan plan;
  // A forced run neither consults the record nor asks for it to be written, and without keys a
  // record could not be matched later.
  if (forced_renderer || fault_forced || !keys) return plan;
  // Stays set even when the reading is reused. Reuse itself is limited to adapters that lead to
  // the software renderer; a stored name that leads to GL leaves reused empty.
  plan.write_record = true;
  if (!record) return plan;
  auto reading = reading_for(*record, *keys);
  // The kind comes from the stored name by today's rule, never from the record itself.
  if (reading && decide_renderer(reading->renderer, std::nullopt).renderer == Renderer::Software)
    plan.reused = std::move(*reading);
  return plan;
}

std::filesystem::path record_path(const std::filesystem::path& cache_folder) { return cache_folder / "gpu-adapter"; }

std::optional<std::string> read_record(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  // Size and type are taken from the open descriptor, so they describe the very file being read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxRecordBytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A read error or a file that shrank meanwhile yields nothing, not a partial text. An empty
    // file yields an empty text, which reading_for turns down.
    if (got == bytes.size()) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

// The result is the error message, so an empty optional means success.
std::optional<std::string> write_record(const std::filesystem::path& path, std::string_view record) {
  if (auto written = connection_store::write_file_atomically(path, record, 0); !written) return written.error().message;
  return std::nullopt;
}

}  // namespace velmarquin::gpu
