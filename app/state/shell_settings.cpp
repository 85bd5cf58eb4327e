#include "state/shell_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "state/folders.hpp"
#include "logging/log.hpp"

namespace velmarquin::shell_settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velmarquin::shell_settings";
constexpr int kNestingLimit = 128;

struct Number {
  std::string text;
  bool integer = true;
  bool negative = false;
};

// A small JSON reader for this one record, with the reader's messages and positions.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::string error(std::string_view message) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
  }

  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }

  std::expected<void, std::string> enter() {
    if (++depth_ > kNestingLimit) return std::unexpected(error("recursion limit exceeded"));
    return {};
  }
  void leave() { --depth_; }

  std::expected<void, std::string> expect_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      return std::unexpected(error(at_end() ? "EOF while parsing a value" : "expected value"));
    }
    pos_ += word.size();
    return {};
  }

  std::expected<std::string, std::string> string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::unexpected(error("control character found while parsing a string"));
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (text_.size() - pos_ < 4) return std::unexpected(error("EOF while parsing a string"));
          for (int i = 0; i < 4; ++i) {
            if (std::isxdigit(static_cast<unsigned char>(text_[pos_ + i])) == 0)
              return std::unexpected(error("invalid escape"));
          }
          // Key names are plain ASCII; an escaped character only has to be well formed here.
          out.push_back('?');
          pos_ += 4;
          break;
        }
        default: return std::unexpected(error("invalid escape"));
      }
    }
  }

  std::expected<Number, std::string> number() {
    Number n;
    std::size_t start = pos_;
    if (peek() == '-') {
      n.negative = true;
      advance();
    }
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (std::isdigit(static_cast<unsigned char>(peek())) != 0) advance();
    } else {
      return std::unexpected(error(at_end() ? "EOF while parsing a value" : "invalid number"));
    }
    if (peek() == '.') {
      n.integer = false;
      advance();
      if (std::isdigit(static_cast<unsigned char>(peek())) == 0) return std::unexpected(error("invalid number"));
      while (std::isdigit(static_cast<unsigned char>(peek())) != 0) advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      n.integer = false;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (std::isdigit(static_cast<unsigned char>(peek())) == 0) return std::unexpected(error("invalid number"));
      while (std::isdigit(static_cast<unsigned char>(peek())) != 0) advance();
    }
    n.text = std::string(text_.substr(start, pos_ - start));
    return n;
  }

  // Any value, checked and dropped.
  std::expected<void, std::string> skip_value() {
    skip_ws();
    switch (peek()) {
      case '\0':
        if (at_end()) return std::unexpected(error("EOF while parsing a value"));
        return std::unexpected(error("expected value"));
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return {};
      }
      case 't': return expect_literal("true");
      case 'f': return expect_literal("false");
      case 'n': return expect_literal("null");
      case '{': case '[': {
        char close = peek() == '{' ? '}' : ']';
        bool object = close == '}';
        if (auto ok = enter(); !ok) return ok;
        advance();
        skip_ws();
        if (peek() == close) {
          advance();
          leave();
          return {};
        }
        while (true) {
          skip_ws();
          if (object) {
            if (peek() != '"') return std::unexpected(error(at_end() ? "EOF while parsing an object" : "key must be a string"));
            if (auto k = string(); !k) return std::unexpected(k.error());
            skip_ws();
            if (peek() != ':') return std::unexpected(error(at_end() ? "EOF while parsing an object" : "expected `:`"));
            advance();
          }
          if (auto v = skip_value(); !v) return v;
          skip_ws();
          if (peek() == ',') {
            advance();
            continue;
          }
          if (peek() == close) {
            advance();
            leave();
            return {};
          }
          if (at_end()) return std::unexpected(error(object ? "EOF while parsing an object" : "EOF while parsing a list"));
          return std::unexpected(error(object ? "expected `,` or `}`" : "expected `,` or `]`"));
        }
      }
      default: {
        auto n = number();
        if (!n) return std::unexpected(n.error());
        return {};
      }
    }
  }

  // What a value is, for "invalid type" messages; consumes the value.
  std::expected<std::string, std::string> describe_value() {
    skip_ws();
    char c = peek();
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return fmt::format("string \"{}\"", *s);
    }
    if (c == 't' || c == 'f') {
      bool v = c == 't';
      if (auto ok = expect_literal(v ? "true" : "false"); !ok) return std::unexpected(ok.error());
      return fmt::format("boolean `{}`", v);
    }
    if (c == 'n') {
      if (auto ok = expect_literal("null"); !ok) return std::unexpected(ok.error());
      return std::string("null");
    }
    if (c == '{' || c == '[') {
      if (auto ok = skip_value(); !ok) return std::unexpected(ok.error());
      return std::string(c == '{' ? "map" : "sequence");
    }
    auto n = number();
    if (!n) return std::unexpected(n.error());
    return fmt::format("{} `{}`", n->integer ? "integer" : "floating point", n->text);
  }

  std::expected<std::uint32_t, std::string> u32() {
    skip_ws();
    char c = peek();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
      auto n = number();
      if (!n) return std::unexpected(n.error());
      if (!n->integer) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected u32", n->text)));
      errno = 0;
      unsigned long long v = n->negative ? 0 : std::strtoull(n->text.c_str(), nullptr, 10);
      if (n->negative || errno == ERANGE || v > 0xFFFFFFFFull)
        return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected u32", n->text)));
      return static_cast<std::uint32_t>(v);
    }
    return type_error("u32");
  }

  std::expected<bool, std::string> boolean() {
    skip_ws();
    if (peek() == 't' || peek() == 'f') {
      bool v = peek() == 't';
      if (auto ok = expect_literal(v ? "true" : "false"); !ok) return std::unexpected(ok.error());
      return v;
    }
    return type_error("a boolean");
  }

  std::expected<float, std::string> f32() {
    skip_ws();
    char c = peek();
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
      auto n = number();
      if (!n) return std::unexpected(n.error());
      // Nearest float of the exact decimal; out of range becomes infinite.
      return std::strtof(n->text.c_str(), nullptr);
    }
    return type_error("f32");
  }

 private:
  std::unexpected<std::string> type_error(std::string_view expected) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    auto what = describe_value();
    if (!what) return std::unexpected(what.error());
    return std::unexpected(error(fmt::format("invalid type: {}, expected {}", *what, expected)));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

std::expected<ShellSettings, std::string> read_object(Reader& r) {
  std::optional<std::uint32_t> version;
  std::optional<bool> open;
  std::optional<float> width;
  r.advance();
  r.skip_ws();
  bool first = true;
  while (true) {
    r.skip_ws();
    if (first && r.peek() == '}') {
      r.advance();
      break;
    }
    first = false;
    if (r.peek() != '"') return std::unexpected(r.error(r.at_end() ? "EOF while parsing an object" : "key must be a string"));
    auto key = r.string();
    if (!key) return std::unexpected(key.error());
    r.skip_ws();
    if (r.peek() != ':') return std::unexpected(r.error(r.at_end() ? "EOF while parsing an object" : "expected `:`"));
    r.advance();
    auto duplicate = [&] { return std::unexpected(r.error(fmt::format("duplicate field `{}`", *key))); };
    if (*key == "schema_version") {
      if (version) return duplicate();
      auto v = r.u32();
      if (!v) return std::unexpected(v.error());
      version = *v;
    } else if (*key == "sidebar_open") {
      if (open) return duplicate();
      auto v = r.boolean();
      if (!v) return std::unexpected(v.error());
      open = *v;
    } else if (*key == "sidebar_width") {
      if (width) return duplicate();
      auto v = r.f32();
      if (!v) return std::unexpected(v.error());
      width = *v;
    } else if (auto skipped = r.skip_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
    r.skip_ws();
    if (r.peek() == ',') {
      r.advance();
      continue;
    }
    if (r.peek() == '}') {
      r.advance();
      break;
    }
    return std::unexpected(r.error(r.at_end() ? "EOF while parsing an object" : "expected `,` or `}`"));
  }
  for (auto [present, name] : {std::pair{version.has_value(), "schema_version"}, std::pair{open.has_value(), "sidebar_open"},
                               std::pair{width.has_value(), "sidebar_width"}}) {
    if (!present) return std::unexpected(r.error(fmt::format("missing field `{}`", name)));
  }
  return ShellSettings{*version, *open, *width};
}

std::expected<ShellSettings, std::string> read_array(Reader& r) {
  r.advance();
  ShellSettings s;
  int count = 0;
  auto too_short = [&] {
    return std::unexpected(r.error(fmt::format("invalid length {}, expected struct ShellSettings with 3 elements", count)));
  };
  for (; count < 3; ++count) {
    r.skip_ws();
    if (r.peek() == ']') {
      r.advance();
      return too_short();
    }
    if (count > 0) {
      if (r.peek() != ',') return std::unexpected(r.error(r.at_end() ? "EOF while parsing a list" : "expected `,` or `]`"));
      r.advance();
    }
    if (count == 0) {
      auto v = r.u32();
      if (!v) return std::unexpected(v.error());
      s.schema_version = *v;
    } else if (count == 1) {
      auto v = r.boolean();
      if (!v) return std::unexpected(v.error());
      s.sidebar_open = *v;
    } else {
      auto v = r.f32();
      if (!v) return std::unexpected(v.error());
      s.sidebar_width = *v;
    }
  }
  r.skip_ws();
  if (r.peek() != ']') return std::unexpected(r.error(r.at_end() ? "EOF while parsing a list" : "trailing characters"));
  r.advance();
  return s;
}

std::string width_text(float width) {
  if (!std::isfinite(width)) return "null";
  // The shortest plain decimal with a digit after the point that reads back to the same float.
  for (int digits = 1; digits <= 60; ++digits) {
    std::string text = fmt::format("{:.{}f}", width, digits);
    if (std::strtof(text.c_str(), nullptr) == width) return text;
  }
  return fmt::format("{:f}", width);
}

std::atomic<std::uint64_t> g_write_counter{0};

}  // namespace

std::expected<ShellSettings, std::string> ShellSettings::deserialize(std::string_view json) {
  Reader r(json);
  r.skip_ws();
  if (r.at_end()) return std::unexpected(r.error("EOF while parsing a value"));
  std::expected<ShellSettings, std::string> result;
  if (r.peek() == '{' || r.peek() == '[') {
    bool object = r.peek() == '{';
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    result = object ? read_object(r) : read_array(r);
    r.leave();
  } else {
    auto what = r.describe_value();
    if (!what) return std::unexpected(what.error());
    return std::unexpected(r.error(fmt::format("invalid type: {}, expected struct ShellSettings", *what)));
  }
  if (!result) return result;
  r.skip_ws();
  if (!r.at_end()) return std::unexpected(r.error("trailing characters"));
  return result;
}

std::string shell_settings_document(const ShellSettings& s) {
  return fmt::format("{{\n  \"schema_version\": {},\n  \"sidebar_open\": {},\n  \"sidebar_width\": {}\n}}", s.schema_version,
                     s.sidebar_open, width_text(s.sidebar_width));
}

ShellSettings load_shell_settings(const fs::path& data_folder) {
  fs::path path = data_folder / kFileName;
  auto unreadable = [&](int error) {
    ::logging::warn(kTarget, fmt::format("the shell settings could not be read: {}", std::system_category().message(error)),
                    {{"path", path.string()}});
    return ShellSettings{};
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return unreadable(errno);
  }
  std::string bytes;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto read = ShellSettings::deserialize(bytes);
  if (!read) {
    ::logging::warn(kTarget, fmt::format("the shell settings are malformed: {}", read.error()), {{"path", path.string()}});
    return {};
  }
  ShellSettings s = *read;
  s.schema_version = 1;
  s.sidebar_width = std::isfinite(s.sidebar_width) ? std::clamp(s.sidebar_width, kMinSidebarWidth, kMaxSidebarWidth)
                                                   : kDefaultSidebarWidth;
  return s;
}

std::expected<void, IoError> save_shell_settings(const ShellSettings& settings, const fs::path& data_folder) {
  return write_file_replacing(data_folder / kFileName, shell_settings_document(settings));
}

std::expected<void, IoError> write_file_replacing(const fs::path& target, std::string_view bytes) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(IoError::invalid_input("target path has no parent directory"));
  if (!target.has_filename()) return std::unexpected(IoError::invalid_input("target path has no file name"));
  std::uint64_t n = g_write_counter.fetch_add(1);
  fs::path temp = parent / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(), n);

  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(error));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    if (written == 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return fail(error);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  if (int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<fs::path, std::string> log_directory() {
  auto base = folders::xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected(base.error());
  fs::path folder = *base / "Velmarquin" / "logs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  return folder;
}

}  // namespace velmarquin::shell_settings
