// Structured logging for every component: a level, a target (a module path such as
// "vnc_engine::session"), a message and named fields. Output goes through a filter to the
// installed sinks; stderr is installed by default, the application adds its file sink.
#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

// One named field. The value is formatted when the field is made.
struct Field {
  std::string_view name;
  std::string value;

  template <class T>
  Field(std::string_view field_name, const T& field_value)
      : name(field_name), value(fmt::format("{}", field_value)) {}
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>* fields;
  std::string_view thread;
};

// Directives "level" and "target=level", comma separated, as in "info,vnc_engine::session=debug".
// A target directive applies to the target itself and to every target below it ("a" covers
// "a::b" but not "ab"); the longest matching directive wins.
class Filter {
 public:
  Filter();  // "info"
  static Filter parse(std::string_view directives);
  bool allows(Level level, std::string_view target) const;
  Level level_for(std::string_view target) const;
  const std::string& text() const { return text_; }

 private:
  struct Directive {
    std::string target;  // empty for the default
    Level level;
  };
  std::vector<Directive> directives_;
  Level default_level_ = Level::Info;
  std::string text_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
};

// The current filter; reloadable at any time from any thread.
void set_filter(Filter filter);
Filter current_filter();
// Reads VELMARQUIN_LOG (default "info") into the filter.
void init_from_environment();

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);
// Removes the default stderr sink (tests that capture output install their own).
void remove_stderr_sink();
void flush();

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  log(Level::Error, target, message, fields);
}

// The one-line text form shared by the stderr and file sinks:
// "2026-12-15T18:30:00.123456Z  INFO target: message field=value".
std::string format_line(const Record& record, bool colour);

// Thread names: the OS keeps 15 characters, the full name is kept here for logs and panics.
void set_thread_name(std::string_view name);
std::string thread_name();  // "unnamed" when none was set

// A broken internal invariant: logged at "velmarquin::panic" with the thread's name, then abort.
[[noreturn]] void panic(std::string_view message);

}  // namespace logging
