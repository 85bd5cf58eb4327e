// The program's one GPU device: an OpenGL context probed at start-up beside Qt Quick's (sharing
// its objects), what it is, and the "framebuffer copy" pass the picture pipeline uses.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framebuffer/framebuffer.hpp"
#include "gfx/renderer_choice.hpp"

class QOpenGLContext;
class QOffscreenSurface;

namespace velmarquin::gpu {

struct AdapterInfo {
  std::string name;     // GL_RENDERER
  std::string vendor;   // GL_VENDOR
  std::string version;  // GL_VERSION
  DeviceType device_type = DeviceType::Other;
};

inline constexpr std::string_view kBackend = "OpenGL";

// A failure the start is to report instead of trying, with the reason it gives.
struct GpuFault {
  enum class Kind { Adapter, Device };
  Kind kind = Kind::Adapter;
  std::string reason;
};

class GpuContext {
 public:
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  const AdapterInfo& adapter() const { return adapter_; }
  // Made from the adapter's GL_RENDERER when the context was made.
  const RendererDecision& decision() const { return decision_; }
  QOpenGLContext* context() const { return context_.get(); }
  // Makes the context current on the calling (UI) thread.
  bool make_current();

 private:
  friend std::expected<std::shared_ptr<GpuContext>, std::string> init_gpu(const std::optional<GpuFault>& forced,
                                                                          std::optional<Renderer> forced_renderer);
  GpuContext();
  // With the context current.
  bool ensure_copy_pipeline();

  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
  AdapterInfo adapter_;
  RendererDecision decision_;
  unsigned copy_program_ = 0;  // "framebuffer copy"
  unsigned copy_vao_ = 0;
  friend void encode_framebuffer_copy_pass(GpuContext&, unsigned, unsigned, std::span<const framebuffer::Rect>);
};

// Needs the Qt application object (and Qt Quick on OpenGL). Errors:
// "no GPU adapter is available: {}" and "the GPU device could not be created: {}".
// `forced` makes either step fail with its reason; `forced_renderer` overrides the decision the
// adapter's name makes.
std::expected<std::shared_ptr<GpuContext>, std::string> init_gpu(const std::optional<GpuFault>& forced = std::nullopt,
                                                                 std::optional<Renderer> forced_renderer = std::nullopt);

// Copies the rectangles of the source texture (RGBA8) into the target texture of the same size at
// the same positions, with alpha 1; everything else in the target keeps its contents. One draw per
// rectangle, each clipped by a scissor, in one pass.
void encode_framebuffer_copy_pass(GpuContext& context, unsigned source_texture, unsigned target_texture,
                                  std::span<const framebuffer::Rect> rects);

}  // namespace velmarquin::gpu
