#include <gtest/gtest.h>
#include <winpr/wlog.h>

extern "C" {
#include <libavutil/log.h>
}

#include "log_bridges.hpp"
#include "logging/log.hpp"
#include "startup.hpp"

namespace {

struct Captured : logging::Sink {
  std::vector<std::string> lines;
  void write(const logging::Record& r) override {
    lines.push_back(std::string(logging::level_name(r.level)) + " " + std::string(r.target) + ": " +
                    std::string(r.message));
  }
};

TEST(LibraryLogBridges, WlogAndFfmpegReachTheirTargets) {
  auto sink = std::make_shared<Captured>();
  logging::remove_stderr_sink();
  logging::add_sink(sink);
  logging::set_filter(logging::Filter::parse("trace"));
  velmarquin::log_bridges::install_library_bridges();

  WLog_Print(WLog_Get("com.freerdp.core.nego"), WLOG_WARN, "security negotiation %s", "failed");
  WLog_Print(WLog_Get("com.freerdp.core.nego"), WLOG_DEBUG, "below the library's level");
  WLog_Print(WLog_Get(velmarquin::log_bridges::kRdpConnectionTag), WLOG_DEBUG, "state %d", 1);
  velmarquin::log_bridges::set_rdp_connection_debug(true);
  WLog_Print(WLog_Get(velmarquin::log_bridges::kRdpConnectionTag), WLOG_DEBUG, "state %d", 2);
  velmarquin::log_bridges::set_rdp_connection_debug(false);

  // FFmpeg sends a line in pieces.
  av_log(nullptr, AV_LOG_ERROR, "no frame for %s", "slice");
  av_log(nullptr, AV_LOG_ERROR, " 3\n");
  av_log(nullptr, AV_LOG_WARNING, "concealing errors\n");
  av_log(nullptr, AV_LOG_DEBUG, "not at the library's level\n");
  logging::remove_sink(sink);

  std::vector<std::string> expected{
      "WARN com::freerdp::core::nego: security negotiation failed",
      "DEBUG com::freerdp::core::connection: state 2",
      "ERROR ffmpeg: no frame for slice 3",
      "WARN ffmpeg: concealing errors",
  };
  EXPECT_EQ(sink->lines, expected);
}

TEST(LibraryLogBridges, QtCategoriesBecomeTargets) {
  EXPECT_EQ(velmarquin::qt_log_target("default"), "qt");
  EXPECT_EQ(velmarquin::qt_log_target(nullptr), "qt");
  EXPECT_EQ(velmarquin::qt_log_target("qt.qpa.xcb"), "qt::qpa::xcb");
  EXPECT_EQ(velmarquin::qt_log_target("js"), "qt::js");
}

}  // namespace
