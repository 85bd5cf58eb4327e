// What the one GL_RENDERER reading at start-up decides: the adapter's kind for the log, and
// whether Qt Quick and the pictures draw through OpenGL or on the CPU.
#pragma once

#include <optional>
#include <string_view>

namespace velmarquin::gpu {

enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view name(DeviceType type);

// A software rasteriser (llvmpipe, softpipe, swrast) is the CPU kind; nothing else can be told
// apart from the renderer's name alone.
DeviceType classify_renderer(std::string_view renderer);

enum class Renderer { Gl, Software };
std::string_view name(Renderer renderer);

// VELMARQUIN_RENDERER's value, "gl" or "software"; nothing for any other.
std::optional<Renderer> parse_renderer(std::string_view value);

struct RendererDecision {
  DeviceType kind = DeviceType::Other;
  Renderer renderer = Renderer::Gl;
  bool forced = false;
};

// A rasteriser on the CPU draws a whole window for every frame, which Qt's software adaptation
// does in a fraction of the time and only where something changed.
RendererDecision decide_renderer(std::string_view gl_renderer, std::optional<Renderer> forced);

// "GPU adapter" with the decision's kind, and whether the adapter was read from an earlier
// start's record instead of OpenGL; then the renderer it chose.
void log_decision(std::string_view adapter, std::string_view backend, std::string_view version,
                  const RendererDecision& decision, bool reused);

}  // namespace velmarquin::gpu
