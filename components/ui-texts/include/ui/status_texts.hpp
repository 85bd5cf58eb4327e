// The UI's vocabulary for session progress and failure, security notes, relative times,
// sidebar section titles and host-file problems, in the active language. Every function is
// pure and total: a value outside the known cases gives its fallback, usually the empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/translation.hpp"

namespace ui {

struct HostFileProblem {
  std::string detail;
  std::string file;
  std::int32_t kind = 0;  // 0 .. 6; 0 shows the detail alone
};

struct RelativeTime {
  std::string text;
  std::int32_t count = 0;
  std::int32_t unit = 0;  // 1 never, 2 just now, 3 minutes, 4 hours, 5 days, 6 use `text`
};

class StatusTexts {
 public:
  constexpr explicit StatusTexts(Translations translations = {}) : translations_(translations) {}

  std::string host_file_problem(const HostFileProblem& problem) const;
  std::string new_host_title() const;
  std::string encryption_note(std::int32_t code) const;
  std::string browsing_failed(std::string_view reason) const;
  std::string session_error_detail(std::uint8_t detail, std::string_view argument) const;
  std::string session_error_title(std::uint8_t cause) const;
  std::string clear_label(std::int32_t section_kind) const;
  std::string unreadable_host_files(std::int32_t count) const;
  std::string relative_time(const RelativeTime& time) const;
  std::string session_mode_text(std::string_view base, bool view_only, bool exclusive,
                                std::int32_t console_mode) const;
  std::string last_connected_saved(const RelativeTime& last_connected,
                                   const RelativeTime& saved) const;
  std::string section_title(std::int32_t section_kind) const;
  std::string stale_password_note(std::string_view first, std::string_view second) const;
  std::string connection_progress(std::int32_t code, std::string_view host, std::int32_t seconds,
                                  std::int32_t attempt, std::int32_t attempts_allowed) const;

 private:
  Translations translations_;
};

}  // namespace ui
