/*
 * Filters log records and hands those that pass to the installed sinks on the calling thread. log
 * checks the filter and copies the sink list under a shared lock, releases it, then builds the
 * record and writes it to the sinks in turn under a second mutex. Changes to the filter or the
 * sink list take the first mutex exclusively, so they can happen while other threads log.
 * Filter::parse turns text into directives, level_for picks among them, and format_line renders a
 * record for sinks that want text.
 */
#include "logging/log.hpp"

#include "logging/filter_text.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace logging {
namespace {

class StderrSink final : public Sink {
 public:
  // Colour is decided once, at construction. NO_COLOR turns it off even when set to an empty
  // value, and so does stderr not being a terminal.
  StderrSink() : colour_(std::getenv("NO_COLOR") == nullptr && isatty(STDERR_FILENO) == 1) {}
  void write(const Record& record) override {
    std::string line = format_line(record, colour_);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush() override { std::fflush(stderr); }

 private:
  bool colour_;
};

struct State {
  std::shared_mutex mutex;
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks{std::make_shared<StderrSink>()};
  std::mutex write_mutex;  // keeps lines whole across threads
};

State& state() {
  // A function-local static is built on first use and only once across threads, so logging works
  // even from another file's static initialiser.
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

// A plain buffer rather than a std::string: a thread_local with a destructor registers it at
// each thread's first use, and LeakSanitizer, checking while decode threads started and ended,
// reported that registration as leaked.
constexpr std::size_t kThreadNameMax = 64;
thread_local char t_thread_name[kThreadNameMax] = {};

bool covers(std::string_view directive, std::string_view target) {
  // The size test also protects the second substr, which would throw if it started past the end of
  // target.
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "?";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

Filter::Filter() : text_("info") {}

Filter Filter::parse(std::string_view directives) {
  // Starting from the default filter means a text with only target directives leaves other targets
  // at info. Of several bare levels the last wins: "warn,a=debug,error" ends with error as the
  // default.
  Filter filter;
  filter.text_ = std::string(directives);
  while (!directives.empty()) {
    auto comma = directives.find(',');
    // Without a comma the count is npos, and substr then takes all that is left.
    std::string_view item = trim_blanks(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        filter.default_level_ = *level;
      } else {
        // A bare target turns everything on for it.
        filter.directives_.push_back({std::string(item), Level::Trace});
      }
      continue;
    }
    std::string_view target = trim_blanks(item.substr(0, eq));
    auto level = parse_level(trim_blanks(item.substr(eq + 1)));
    if (!level || target.empty()) continue;  // unreadable directives are ignored
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // Two covering directives of equal length name the same target, and >= lets the later one win:
    // "a=info,a=debug" gives debug for "a".
    if (covers(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  return best != nullptr ? best->level : default_level_;
}

bool Filter::allows(Level level, std::string_view target) const {
  // Off is the highest value, so a threshold of Off stops Trace to Error by comparison alone; the
  // first test rejects a record that is itself logged at Off.
  return level != Level::Off && level >= level_for(target);
}

void set_filter(Filter filter) {
  std::unique_lock lock(state().mutex);
  state().filter = std::move(filter);
}

Filter current_filter() {
  std::shared_lock lock(state().mutex);
  return state().filter;
}

void init_from_environment() {
  const char* value = std::getenv("VELMARQUIN_LOG");
  set_filter(Filter::parse(value != nullptr && *value != '\0' ? value : "info"));
}

void add_sink(std::shared_ptr<Sink> sink) {
  std::unique_lock lock(state().mutex);
  state().sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::unique_lock lock(state().mutex);
  std::erase(state().sinks, sink);
}

void remove_stderr_sink() {
  std::unique_lock lock(state().mutex);
  // Recognised by dynamic type, since no pointer to the default sink is kept apart from the list.
  std::erase_if(state().sinks, [](const auto& s) { return dynamic_cast<StderrSink*>(s.get()) != nullptr; });
}

void flush() {
  std::shared_lock lock(state().mutex);
  for (auto& s : state().sinks) s->flush();
}

bool enabled(Level level, std::string_view target) {
  std::shared_lock lock(state().mutex);
  return state().filter.allows(level, target);
}

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::shared_lock lock(state().mutex);
    if (!state().filter.allows(level, target)) return;
    // The copied pointers keep a sink alive if another thread removes it now, so a sink may still
    // get one record after remove_sink returns.
    sinks = state().sinks;
  }
  std::vector<Field> owned(fields);
  std::string thread = thread_name();
  // The record holds views and a pointer into this call's data. They are valid only during write,
  // so a sink must copy what it wants to keep.
  Record record{level, target, message, &owned, thread};
  // This mutex is not recursive: a sink whose write logs a record that passes the filter would
  // lock it a second time on the same thread.
  std::lock_guard write_lock(state().write_mutex);
  for (auto& s : sinks) s->write(record);
}

std::string format_line(const Record& record, bool colour) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  // The remainder below one second, padded to six digits when printed: 42 microseconds become
  // ".000042".
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);

  std::string_view level = level_name(record.level);
  std::string_view open, close;
  if (colour) {
    close = "\x1b[0m";
    switch (record.level) {
      case Level::Error: open = "\x1b[31m"; break;
      case Level::Warn: open = "\x1b[33m"; break;
      case Level::Info: open = "\x1b[32m"; break;
      case Level::Debug: open = "\x1b[34m"; break;
      default: open = "\x1b[35m"; break;
    }
  }
  // The colour codes stand outside the padded level, so they do not count towards its width of
  // five and INFO and ERROR line up.
  std::string line = fmt::format("{}.{:06}Z {}{:>5}{} {}: {}", stamp, micros, open, level, close, record.target,
                                 record.message);
  for (const auto& f : *record.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    // An empty value or one with a space, equals sign or quote would blur where the field ends.
    // For example, say "hi" is written as "say \"hi\"".
    bool quote = f.value.empty() || f.value.find_first_of(" =\"") != std::string::npos;
    if (quote) {
      line += '"';
      for (char c : f.value) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
      }
      line += '"';
    } else {
      line += f.value;
    }
  }
  return line;
}

void set_thread_name(std::string_view name) {
  // At most 63 bytes are kept, leaving room for the terminator that thread_name depends on.
  const std::size_t length = std::min(name.size(), kThreadNameMax - 1);
  std::memcpy(t_thread_name, name.data(), length);
  t_thread_name[length] = '\0';
  // pthread_setname_np refuses a name of more than 15 characters instead of shortening it, so the
  // cut has to be made here.
  std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string thread_name() { return t_thread_name[0] == '\0' ? std::string("unnamed") : std::string(t_thread_name); }

void panic(std::string_view message) {
  log(Level::Error, "velmarquin::panic", message, {{"thread", thread_name()}});
  // abort runs no destructors and flushes no sinks, so the panic line has to be pushed out first.
  flush();
  std::abort();
}

}  // namespace logging
