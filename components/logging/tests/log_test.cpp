/*
 * Checks filter matching, delivery of records to a sink, the text form of a line and the output of
 * a panic. The filter and format tests call those functions directly, while the delivery test goes
 * through the process-wide logger with a capturing sink. That test leaves the stderr sink removed
 * and its own filter in place, so a later test in the same process cannot count on the defaults.
 */
#include "logging/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace log_test {

// Copies each record into a string, as its views end with the call. It needs no lock because the
// logger calls write under its own mutex. Values are stored without the quoting that format_line
// adds.
struct CaptureSink : logging::Sink {
  std::vector<std::string> lines;
  void write(const logging::Record& r) override {
    std::string fields;
    for (const auto& f : *r.fields) fields += " " + std::string(f.name) + "=" + f.value;
    lines.push_back(std::string(logging::level_name(r.level)) + " " + std::string(r.target) + " " +
                    std::string(r.message) + fields + " @" + std::string(r.thread));
  }
};

TEST(LogFilter, TargetPrefixesMatchWholeSegments) {
  // "vnc_engine2" shares the letters of the directive but is not followed by "::", so it falls
  // back to warn. For "vnc_engine::session::x" both directives apply and the longer one, error,
  // beats trace. The unreadable "bogus=level" is skipped and leaves info as the default.
  struct Case {
    const char* directives;
    logging::Level level;
    const char* target;
    bool allowed;
  } cases[] = {
      {"info", logging::Level::Info, "vnc_engine::session", true},
      {"info", logging::Level::Debug, "vnc_engine::session", false},
      {"warn,vnc_engine=debug", logging::Level::Debug, "vnc_engine::session", true},
      {"warn,vnc_engine=debug", logging::Level::Debug, "vnc_engine", true},
      {"warn,vnc_engine=debug", logging::Level::Debug, "vnc_engine2", false},
      {"warn,vnc_engine=debug", logging::Level::Info, "rdp_engine", false},
      {"vnc_engine=trace,vnc_engine::session=error", logging::Level::Warn, "vnc_engine::session::x", false},
      {"vnc_engine=trace,vnc_engine::session=error", logging::Level::Warn, "vnc_engine::outbound", true},
      {"debug", logging::Level::Trace, "a", false},
      {"off", logging::Level::Error, "a", false},
      {" info , a = trace ", logging::Level::Trace, "a::b", true},
      {"bogus=level,info", logging::Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    auto f = logging::Filter::parse(c.directives);
    EXPECT_EQ(f.allows(c.level, c.target), c.allowed) << c.directives << " / " << c.target;
  }
}

TEST(Log, RecordsCarryFieldsAndThreadNames) {
  auto sink = std::make_shared<CaptureSink>();
  logging::remove_stderr_sink();
  logging::add_sink(sink);
  // "quiet=error" also covers "quiet::b", so the second info call is dropped and two lines remain
  // in all.
  logging::set_filter(logging::Filter::parse("info,quiet=error"));
  logging::info("test::a", "hello", {{"n", 5}, {"s", "x y"}});
  logging::info("quiet::b", "dropped");
  std::thread([] {
    logging::set_thread_name("a-rather-long-thread-name");
    logging::warn("test", "from thread");
  }).join();
  logging::remove_sink(sink);
  // ASSERT stops the test here, since the indexing below needs both lines.
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "INFO test::a hello n=5 s=x y @unnamed");
  // The full 25-character name appears, although the OS is given only "a-rather-long-t".
  EXPECT_EQ(sink->lines[1], "WARN test from thread @a-rather-long-thread-name");
}

TEST(Log, LineFormatQuotesValuesWithSpaces) {
  std::vector<logging::Field> fields{{"endpoint", "h:1"}, {"msg", "a b"}, {"empty", ""}};
  logging::Record r{logging::Level::Warn, "t", "m", &fields, "x"};
  auto line = logging::format_line(r, false);
  // The search starts at the padded level because the time before it varies. The colon in "h:1"
  // calls for no quotes, unlike the space and the empty value.
  EXPECT_NE(line.find(" WARN t: m endpoint=h:1 msg=\"a b\" empty=\"\""), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(LogDeathTest, PanicNamesTheThread) {
  // The threadsafe style runs the test binary afresh for the child, so it has the default stderr
  // sink even if an earlier test removed it here, and the expected text can reach stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        logging::set_thread_name("velmarquin-runtime");
        logging::panic("invariant broken");
      },
      "velmarquin::panic: invariant broken thread=velmarquin-runtime");
}

}  // namespace log_test
