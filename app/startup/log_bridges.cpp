/*
 * Routes messages from FreeRDP and FFmpeg into the program's log. Each library calls back here,
 * where its level is mapped and its text trimmed to one event.
 */
#include "log_bridges.hpp"

#include <winpr/wlog.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

#include "logging/log.hpp"

namespace velmarquin::log_bridges {
namespace {

std::string dotted_to_target(std::string_view dotted) {
  std::string out;
  for (char c : dotted) {
    if (c == '.') {
      out += "::";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

::logging::Level from_wlog(DWORD level) {
  switch (level) {
    case WLOG_TRACE: return ::logging::Level::Trace;
    case WLOG_DEBUG: return ::logging::Level::Debug;
    case WLOG_INFO: return ::logging::Level::Info;
    case WLOG_WARN: return ::logging::Level::Warn;
    // Fatal messages land here too and become errors.
    default: return ::logging::Level::Error;
  }
}

BOOL on_wlog_message(const wLogMessage* msg) {
  if (msg == nullptr) return TRUE;
  // The layout's prefix is set to the logger's name, its tag.
  std::string tag = msg->PrefixString != nullptr ? msg->PrefixString : "freerdp";
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\n')) tag.pop_back();
  std::string text = msg->TextString != nullptr ? msg->TextString : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  ::logging::log(from_wlog(msg->Level), dotted_to_target(tag), text);
  return TRUE;
}

// Binary data, image and packet messages are accepted and dropped.
BOOL on_wlog_other(const wLogMessage*) { return TRUE; }

::logging::Level from_av(int level) {
  // FFmpeg's numbers fall as severity rises, so the tests go from most to least severe. Verbose
  // (40) lies between info (32) and debug (48) and becomes Debug.
  if (level <= AV_LOG_ERROR) return ::logging::Level::Error;
  if (level <= AV_LOG_WARNING) return ::logging::Level::Warn;
  if (level <= AV_LOG_INFO) return ::logging::Level::Info;
  if (level <= AV_LOG_DEBUG) return ::logging::Level::Debug;
  return ::logging::Level::Trace;
}

void on_av_log(void* avcl, int level, const char* fmt, va_list args) {
  if (level > av_log_get_level()) return;
  // FFmpeg sends a line in pieces; they are joined until the line feed.
  thread_local std::string pending;
  // FFmpeg updates this to tell whether the next piece starts a line, so it must survive between
  // calls. Both variables are per thread, which keeps lines of different threads from mixing.
  thread_local int print_prefix = 1;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(avcl, level, fmt, copy, piece, sizeof piece, &print_prefix);
  va_end(copy);
  pending += piece;
  // "size " waits here; when "12\n" follows, "size 12" is logged at the level of that last piece.
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  ::logging::log(from_av(level), "ffmpeg", pending);
  pending.clear();
}

}  // namespace

void install_library_bridges() {
  wLog* root = WLog_GetRoot();
  if (root != nullptr) {
    WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK);
    wLogAppender* appender = WLog_GetLogAppender(root);
    static wLogCallbacks callbacks{};  // kept alive for the appender
    callbacks.message = on_wlog_message;
    callbacks.data = on_wlog_other;
    callbacks.image = on_wlog_other;
    callbacks.package = on_wlog_other;
    // The callbacks have to be in place before the appender is opened below.
    if (appender != nullptr) WLog_ConfigureAppender(appender, "callbacks", &callbacks);
    WLog_Layout_SetPrefixFormat(root, WLog_GetLogLayout(root), "%mn");
    WLog_SetLogLevel(root, WLOG_INFO);
    WLog_OpenAppender(root);
  }
  av_log_set_callback(on_av_log);
}

void set_rdp_connection_debug(bool on) {
  // A level set on this logger takes the place of the one it inherits from the root, so debug
  // passes here while the rest stays at info.
  if (wLog* log = WLog_Get(kRdpConnectionTag); log != nullptr) WLog_SetLogLevel(log, on ? WLOG_DEBUG : WLOG_INFO);
}

}  // namespace velmarquin::log_bridges
