#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <chrono>
#include <thread>

#include "temp_folder.hpp"
#include "gfx/gpu_context.hpp"
#include "log_setup.hpp"
#include "logging/log.hpp"
#include "logging/panic_hook.hpp"
#include "startup.hpp"
#include "state/runtime_host.hpp"

namespace {

namespace fs = std::filesystem;


TEST(AdapterKinds, SoftwareRasterisersAreTheCpuKind) {
  struct Case {
    const char* renderer;
    velmarquin::gpu::DeviceType kind;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", velmarquin::gpu::DeviceType::Cpu},
      {"softpipe", velmarquin::gpu::DeviceType::Cpu},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", velmarquin::gpu::DeviceType::Other},
      {"virgl (Intel)", velmarquin::gpu::DeviceType::VirtualGpu},
  };
  for (const auto& c : cases) EXPECT_EQ(velmarquin::gpu::classify_renderer(c.renderer), c.kind) << c.renderer;
}

TEST(WindowFailure, ASoftwareAdapterGetsTheSentenceOfWhatIsNeeded) {
  velmarquin::gpu::AdapterInfo software{"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", "4.5", velmarquin::gpu::DeviceType::Cpu};
  EXPECT_EQ(velmarquin::describe_window_failure("no GL", software),
            "Velmarquin needs an OpenGL 3.3 graphics adapter. This computer offers only the software one "
            "(llvmpipe (LLVM 15.0.6, 256 bits)).");
  velmarquin::gpu::AdapterInfo hardware{"AMD Radeon", "AMD", "4.6", velmarquin::gpu::DeviceType::Other};
  EXPECT_EQ(velmarquin::describe_window_failure("no GL", hardware), "the window could not be built: no GL");
}

TEST(SessionBus, ReachableWhenNamedOrListeningInTheRuntimeFolder) {
  TempFolder with_bus;
  std::ofstream(with_bus.path / "bus").put('\n');
  TempFolder without_bus;
  const std::string with = with_bus.path.string(), without = without_bus.path.string();
  EXPECT_TRUE(velmarquin::session_bus_reachable("unix:path=/run/user/1000/bus", nullptr));
  EXPECT_TRUE(velmarquin::session_bus_reachable(nullptr, with.c_str()));
  EXPECT_FALSE(velmarquin::session_bus_reachable("", without.c_str()));
  EXPECT_FALSE(velmarquin::session_bus_reachable(nullptr, nullptr));
}

// The filter choice is made once per process, so each case runs in a child of its own.
void expect_filter_case(const char* velmarquin_log, const char* library_log, bool fixed, const char* filter_after_verbose) {
  EXPECT_EXIT(
      {
        if (velmarquin_log != nullptr) ::setenv("VELMARQUIN_LOG", velmarquin_log, 1);
        if (library_log != nullptr) ::setenv("SPDLOG_LEVEL", library_log, 1);
        velmarquin::logging::init_logging();
        velmarquin::logging::set_log_level(true);
        bool ok = velmarquin::logging::filter_is_fixed() == fixed && logging::current_filter().text() == filter_after_verbose;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "")
      << (velmarquin_log ? velmarquin_log : "(unset)") << " / " << (library_log ? library_log : "(unset)");
}

TEST(LogFilterDeathTest, EnvironmentFilterHoldsForTheRunAndTheVerboseSwitchOtherwise) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::unsetenv("VELMARQUIN_LOG");
  ::unsetenv("SPDLOG_LEVEL");
  std::string verbose = velmarquin::logging::verbose_filter_text();
  expect_filter_case("warn,velmarquin::gpu=info", nullptr, true, "warn,velmarquin::gpu=info");
  expect_filter_case("", nullptr, true, "");
  expect_filter_case("velmarquin=loud", nullptr, false, verbose.c_str());
  expect_filter_case(nullptr, "debug", true, "debug");
  expect_filter_case("bad=value", "error", true, "error");
  expect_filter_case(nullptr, nullptr, false, verbose.c_str());
}

TEST(LogFilter, VerboseTextRaisesOurTargetsOnly) {
  auto filter = logging::Filter::parse(velmarquin::logging::verbose_filter_text());
  EXPECT_TRUE(filter.allows(logging::Level::Debug, "velmarquin::app::sidebar"));
  EXPECT_TRUE(filter.allows(logging::Level::Debug, "connection_store"));
  EXPECT_TRUE(filter.allows(logging::Level::Debug, "com::freerdp::core::connection"));
  EXPECT_FALSE(filter.allows(logging::Level::Debug, "com::freerdp::crypto"));
  EXPECT_FALSE(filter.allows(logging::Level::Debug, "qt::qpa::xcb"));
  EXPECT_TRUE(filter.allows(logging::Level::Info, "ffmpeg"));
}

TEST(FileSinkAttachDeathTest, AttachingBeforeThePipelineIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempFolder dir;
        auto attached = velmarquin::logging::attach_file_sink(dir.path);
        std::exit(!attached && attached.error() == "the log pipeline is not initialized" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(PanicDeathTest, APanicOnARuntimeThreadNamesThatThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        velmarquin::logging::init_logging();
        auto runtime = velmarquin::app::start_runtime();
        if (!runtime) std::exit(3);
        velmarquin::app::spawn_blocking(**runtime, [] { ::logging::panic_at("the tabs are borrowed twice"); });
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "ERROR velmarquin::panic: the tabs are borrowed twice location=.*startup_parts_test.cpp:[0-9]+ "
      "thread=velmarquin-runtime");
}

}  // namespace
