/*
 * Checks how an OpenGL renderer string and an optional forced renderer become a device kind and a
 * renderer, and that the kind is logged. Each table row goes through decide_renderer and then
 * log_decision, while a Capture sink registered for the whole loop collects the logged kinds. The
 * sink is emptied after each row, so one row's log entry cannot satisfy the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/renderer_choice.hpp"
#include "logging/log.hpp"

namespace {

using velmarquin::gpu::DeviceType;
using velmarquin::gpu::Renderer;

// Keeps the "kind" field of "GPU adapter" records and ignores other messages, so unrelated logging
// cannot upset the comparison. The mutex guards kinds_ between write and take.
class Capture final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    if (record.message != "GPU adapter") return;
    std::lock_guard guard(mutex_);
    for (const auto& field : *record.fields)
      if (field.name == "kind") kinds_.push_back(field.value);
  }
  std::vector<std::string> take() {
    std::lock_guard guard(mutex_);
    return std::exchange(kinds_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> kinds_;
};

// Forcing changes the renderer but not the kind: llvmpipe forced to Gl is still a Cpu device.
struct Case {
  const char* gl_renderer;
  std::optional<Renderer> forced;
  DeviceType kind;
  Renderer renderer;
};

TEST(RendererDecision, SoftwareRasterisersDrawOnTheCpuUnlessForced) {
  constexpr const char* kLlvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  constexpr const char* kSoftpipe = "softpipe";
  constexpr const char* kSwrast = "Software Rasterizer";
  // This hardware name contains "LLVM 15.0.6" too, so matching on LLVM alone would wrongly send a
  // real card to the CPU.
  constexpr const char* kHardware = "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)";
  const Case cases[] = {
      {kLlvmpipe, std::nullopt, DeviceType::Cpu, Renderer::Software},
      {kLlvmpipe, Renderer::Gl, DeviceType::Cpu, Renderer::Gl},
      {kLlvmpipe, Renderer::Software, DeviceType::Cpu, Renderer::Software},
      {kSoftpipe, std::nullopt, DeviceType::Cpu, Renderer::Software},
      {kSoftpipe, Renderer::Gl, DeviceType::Cpu, Renderer::Gl},
      {kSwrast, std::nullopt, DeviceType::Cpu, Renderer::Software},
      {kSwrast, Renderer::Gl, DeviceType::Cpu, Renderer::Gl},
      {"swrast", std::nullopt, DeviceType::Cpu, Renderer::Software},
      {kHardware, std::nullopt, DeviceType::Other, Renderer::Gl},
      {kHardware, Renderer::Gl, DeviceType::Other, Renderer::Gl},
      {kHardware, Renderer::Software, DeviceType::Other, Renderer::Software},
      {"", std::nullopt, DeviceType::Other, Renderer::Gl},
  };
  auto capture = std::make_shared<Capture>();
  logging::add_sink(capture);
  for (const auto& c : cases) {
    const auto decision = velmarquin::gpu::decide_renderer(c.gl_renderer, c.forced);
    const std::string row = std::string(c.gl_renderer) + " forced " +
                            (c.forced ? std::string(velmarquin::gpu::name(*c.forced)) : "no");
    EXPECT_EQ(decision.kind, c.kind) << row;
    EXPECT_EQ(decision.renderer, c.renderer) << row;
    EXPECT_EQ(decision.forced, c.forced.has_value()) << row;
    velmarquin::gpu::log_decision(c.gl_renderer, "OpenGL", "4.5", decision, false);
    // Comparing with a list of one also fails if the adapter is logged twice or not at all.
    EXPECT_EQ(capture->take(), std::vector<std::string>{std::string(velmarquin::gpu::name(c.kind))}) << row;
  }
  logging::remove_sink(capture);
}

TEST(RendererDecision, OnlyTheTwoNamesOverride) {
  EXPECT_EQ(velmarquin::gpu::parse_renderer("gl"), Renderer::Gl);
  EXPECT_EQ(velmarquin::gpu::parse_renderer("software"), Renderer::Software);
  // The match is exact: another case, a trailing space or an empty value gives no override.
  for (const char* other : {"", "GL", "Software", "vulkan", "gl "}) EXPECT_FALSE(velmarquin::gpu::parse_renderer(other)) << other;
}

}  // namespace
