/*
 * Maps a GL renderer string to a device kind, and the kind to the picture renderer, GL or
 * software. decide_renderer classifies first and then lets a forced choice override the outcome;
 * parse_renderer turns text into such a choice, and log_decision reports the result.
 */
#include "gfx/renderer_choice.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "logging/log.hpp"

namespace velmarquin::gpu {

std::string_view name(DeviceType type) {
  switch (type) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
  }
  return "Other";
}

// Matches substrings in a lowercased copy, so "llvmpipe (LLVM)" gives Cpu. An unmatched name, a
// hardware GPU's included, gives Other; integrated and discrete are not told apart here.
DeviceType classify_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
    if (lower.find(soft) != std::string::npos) return DeviceType::Cpu;
  }
  if (lower.find("virgl") != std::string::npos || lower.find("svga3d") != std::string::npos) return DeviceType::VirtualGpu;
  return DeviceType::Other;
}

std::string_view name(Renderer renderer) { return renderer == Renderer::Software ? "software" : "gl"; }

std::optional<Renderer> parse_renderer(std::string_view value) {
  if (value == "gl") return Renderer::Gl;
  if (value == "software") return Renderer::Software;
  return std::nullopt;
}

RendererDecision decide_renderer(std::string_view gl_renderer, std::optional<Renderer> forced) {
  RendererDecision decision;
  decision.kind = classify_renderer(gl_renderer);
  decision.forced = forced.has_value();
  // Only Cpu leads to software; Other and VirtualGpu both get GL. A forced choice leaves kind as
  // classified, so the log still shows the real adapter.
  decision.renderer = forced ? *forced : decision.kind == DeviceType::Cpu ? Renderer::Software : Renderer::Gl;
  return decision;
}

void log_decision(std::string_view adapter, std::string_view backend, std::string_view version,
                  const RendererDecision& decision, bool reused) {
  constexpr std::string_view kTarget = "velmarquin::gpu";
  ::logging::info(kTarget, "GPU adapter",
                  {{"adapter", adapter}, {"backend", backend}, {"kind", name(decision.kind)}, {"version", version},
                   {"reused", reused}});
  ::logging::info(kTarget, "picture renderer", {{"renderer", name(decision.renderer)}, {"forced", decision.forced}});
}

}  // namespace velmarquin::gpu
