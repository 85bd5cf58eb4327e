/*
 * Turns a decoded media frame, held as strips of luma and chroma planes, into one RGBA canvas
 * texture. create builds a program for each mix of chroma layout, value range and colour space;
 * draw then sizes the canvas, uploads the planes of a strip whose surface changed, picks the
 * matching program and renders the strip as a quad. Each tile slot keeps its textures and a hold
 * on the surface last uploaded, so an unchanged strip costs no transfer. GL calls run throughout,
 * the destructor included, so the context must be current.
 */
#include "gfx/media_planes.hpp"

#include <QOpenGLExtraFunctions>

#include <fmt/format.h>

#include <algorithm>

#include "apple_media/strip.hpp"
#include "gfx/gl_program.hpp"
#include "gfx/media_pixels.hpp"

namespace velmarquin::gfx {
namespace {

using media_native::surface_store::DecodedSurface;
using media_native::surface_store::PlaneLayout;

// GL's row 0 is the canvas's first row in memory, which Qt shows at the top: top rows map to
// -1 here, where a top-down target would put them at +1.
constexpr const char* kStripVertex = R"(#version 330 core
uniform vec4 rect;
uniform vec2 crop;
out vec2 uv;
void main() {
  vec2 unit = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(rect.x, rect.z, unit.x), mix(rect.y, rect.w, unit.y), 0.0, 1.0);
  uv = unit * crop;
}
)";

// Has no version line because create puts that and the three defines in front. In limited range,
// luma byte 16 maps to 0 and 235 to 219/219 = 1, while chroma 128 maps to 0 and 240 to 112/224 =
// 0.5. The P3 matrix works on linear light, hence the decode and encode around it; it is
// column-major and its rows sum to about 1, so white stays white. Clamping first keeps negative
// values out of pow, and the matrix can produce new ones, hence the second clamp.
constexpr const char* kStripFragment = R"(
uniform sampler2D luma;
uniform sampler2D chroma_b;
uniform sampler2D chroma_r;
in vec2 uv;
out vec4 colour;
vec3 srgb_decode(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c)); }
vec3 srgb_encode(vec3 c) { return mix(12.92 * c, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c)); }
void main() {
  float y = texture(luma, uv).r;
#if NV12
  vec2 c = texture(chroma_b, uv).rg;
#else
  vec2 c = vec2(texture(chroma_b, uv).r, texture(chroma_r, uv).r);
#endif
#if FULL_RANGE
  c -= 0.5;
#else
  y = (255.0 * y - 16.0) / 219.0;
  c = (255.0 * c - 128.0) / 224.0;
#endif
  vec3 rgb = vec3(y + 1.5748 * c.y, y - 0.1873 * c.x - 0.4681 * c.y, y + 1.8556 * c.x);
#if DISPLAY_P3
  rgb = srgb_decode(clamp(rgb, 0.0, 1.0));
  rgb = mat3(1.2249401, -0.0420569, -0.0196376, -0.2249404, 1.0420571, -0.0786361, 0.0, 0.0, 1.0982735) * rgb;
  rgb = srgb_encode(clamp(rgb, 0.0, 1.0));
#endif
  colour = vec4(rgb, 1.0);
}
)";

// The shader variant of a strip: display_p3 x 4 + nv12 x 2 + full_range.
std::size_t variant(bool nv12, bool full_range, bool p3) { return (p3 ? 4u : 0u) + (nv12 ? 2u : 0u) + (full_range ? 1u : 0u); }

}  // namespace

std::expected<std::unique_ptr<MediaPlanes>, std::string> MediaPlanes::create(QOpenGLExtraFunctions* f) {
  std::unique_ptr<MediaPlanes> planes(new MediaPlanes(f));
  for (std::size_t i = 0; i < planes->programs_.size(); ++i) {
    // These bits must match variant(), which draw uses as the index: i = 6 is NV12, limited range,
    // Display P3.
    const bool full_range = i & 1, nv12 = i & 2, p3 = i & 4;
    const std::string fragment = fmt::format("#version 330 core\n#define NV12 {}\n#define FULL_RANGE {}\n#define DISPLAY_P3 {}\n{}",
                                             int{nv12}, int{full_range}, int{p3}, kStripFragment);
    auto program = build_program(f, "media", kStripVertex, fragment.c_str());
    if (!program) return std::unexpected(program.error());
    planes->programs_[i] = *program;
    // glUniform1i writes to the program in use. The sampler units are stored in the program, so
    // draw never sets them again. NV12 programs do not read chroma_r; its location is then -1,
    // which GL ignores.
    f->glUseProgram(*program);
    f->glUniform1i(f->glGetUniformLocation(*program, "luma"), 0);
    f->glUniform1i(f->glGetUniformLocation(*program, "chroma_b"), 1);
    f->glUniform1i(f->glGetUniformLocation(*program, "chroma_r"), 2);
  }
  f->glUseProgram(0);
  f->glGenVertexArrays(1, &planes->vao_);
  f->glGenFramebuffers(1, &planes->fbo_);
  return planes;
}

MediaPlanes::~MediaPlanes() {
  // Slots that never got a texture hold 0, which glDeleteTextures skips.
  for (auto& tile : tiles_) f_->glDeleteTextures(3, tile.textures.data());
  if (canvas_) f_->glDeleteTextures(1, &canvas_);
  f_->glDeleteFramebuffers(1, &fbo_);
  f_->glDeleteVertexArrays(1, &vao_);
  for (unsigned program : programs_) f_->glDeleteProgram(program);
}

void MediaPlanes::upload(Tile& tile, const DecodedSurface& surface) {
  // Comparing addresses is enough because tile.uploaded keeps the old surface alive, so a new one
  // cannot reuse its address. draw sets that pointer after this call.
  if (tile.uploaded.get() == &surface) return;
  const bool nv12 = surface.layout() == PlaneLayout::Nv12;
  // With GL's default alignment of 4, a row stride of 5 bytes would be read as 8 and skew the
  // picture.
  f_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < surface.plane_count(); ++i) {
    const auto plane = surface.plane(i);
    const bool pairs = nv12 && i == 1;
    const int bytes_per_sample = pairs ? 2 : 1;
    const GLenum format = pairs ? GL_RG : GL_RED;
    const GLint internal = pairs ? GL_RG8 : GL_R8;
    if (tile.textures[i] == 0) f_->glGenTextures(1, &tile.textures[i]);
    f_->glBindTexture(GL_TEXTURE_2D, tile.textures[i]);
    // Re-specified only when the plane's size or the surface's layout changes.
    if (tile.widths[i] != plane.width || tile.heights[i] != plane.height || tile.layout != surface.layout()) {
      // Allocates storage only; the pixels follow below. The layout is part of the test because
      // the second plane can keep its size while going from one byte per sample to two, which
      // needs RG8 instead of R8.
      f_->glTexImage2D(GL_TEXTURE_2D, 0, internal, plane.width, plane.height, 0, format, GL_UNSIGNED_BYTE, nullptr);
      f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      tile.widths[i] = plane.width;
      tile.heights[i] = plane.height;
    }
    // Each plane is read by the frame's own size and row length, never by the layout's.
    if (plane.linesize % bytes_per_sample == 0) {
      // GL counts row length in pixels, not bytes: an NV12 chroma linesize of 1984 becomes 992
      // pairs. An odd linesize has no such value, so the other branch sends each row by itself
      // from its own byte offset.
      f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, plane.linesize / bytes_per_sample);
      f_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width, plane.height, format, GL_UNSIGNED_BYTE, plane.data);
    } else {
      f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      for (int row = 0; row < plane.height; ++row) {
        f_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, plane.width, 1, format, GL_UNSIGNED_BYTE,
                            plane.data + static_cast<std::ptrdiff_t>(row) * plane.linesize);
      }
    }
  }
  // Back to GL's defaults, so that later uploads in this context do not inherit this stride and
  // alignment.
  f_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  f_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Set only after the loop: every plane has to compare against the old layout, or the second
  // would find it already equal and keep storage of the wrong format.
  tile.layout = surface.layout();
}

std::expected<unsigned, std::string> MediaPlanes::draw(const media_native::surface_store::DecodedFrameSnapshot& frame) {
  const auto [width, height] = media_picture_size(frame);
  GLint max_size = 0;
  f_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Checked before any texture or framebuffer is touched, so a refused frame leaves the canvas and
  // drawn_generation_ as they were.
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(max_size) || height > static_cast<std::uint32_t>(max_size)) {
    return std::unexpected(fmt::format("{}x{} media canvas does not fit in one texture", width, height));
  }
  if (!canvas_ || width != canvas_width_ || height != canvas_height_) {
    if (!canvas_) f_->glGenTextures(1, &canvas_);
    f_->glBindTexture(GL_TEXTURE_2D, canvas_);
    f_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and without them the canvas would be
    // incomplete for sampling.
    f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    canvas_width_ = width;
    canvas_height_ = height;
  }
  GLint previous_fbo = 0;
  GLint viewport[4] = {};
  f_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fbo);
  f_->glGetIntegerv(GL_VIEWPORT, viewport);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  f_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvas_, 0);
  f_->glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  f_->glDisable(GL_BLEND);
  // glClear obeys the scissor box, so this has to come before the clear for the whole canvas to
  // turn black.
  f_->glDisable(GL_SCISSOR_TEST);
  f_->glDisable(GL_DEPTH_TEST);
  f_->glClearColor(0, 0, 0, 1);
  f_->glClear(GL_COLOR_BUFFER_BIT);
  // The quad has no vertex buffers, its corners come from gl_VertexID, but a core profile still
  // refuses to draw without a vertex array bound.
  f_->glBindVertexArray(vao_);
  for (std::uint32_t index = 0; index < frame.tiles.size(); ++index) {
    const auto& entry = frame.tiles[index];
    Tile& tile = tiles_[index];
    if (!entry.surface) {
      // The strip stays black. Dropping the hold frees the surface for other use but keeps the
      // textures; the same surface coming back is uploaded again.
      tile.uploaded.reset();
      continue;
    }
    upload(tile, *entry.surface);
    tile.uploaded = entry.surface;
    const auto strip =
        apple_media::strip_quad(width, height, index, frame.strip_height, entry.surface->width(), entry.surface->height());
    if (!strip) continue;
    const bool nv12 = entry.surface->layout() == PlaneLayout::Nv12;
    const unsigned program = programs_[variant(nv12, entry.full_range, entry.p3)];
    f_->glUseProgram(program);
    // The strip's rows are given for a target whose top is +1; the canvas has its top at -1.
    const auto& rect = strip->rect;
    f_->glUniform4f(f_->glGetUniformLocation(program, "rect"), rect[0], -rect[1], rect[2], -rect[3]);
    f_->glUniform2f(f_->glGetUniformLocation(program, "crop"), strip->crop[0], strip->crop[1]);
    for (int i = 0; i < 3; ++i) {
      f_->glActiveTexture(GL_TEXTURE0 + i);
      // NV12 has two planes, so units 0, 1 and 2 get planes 0, 1 and 1. This keeps the index
      // inside the surface's planes and leaves no texture of an earlier three-plane surface bound.
      f_->glBindTexture(GL_TEXTURE_2D, tile.textures[std::min(i, entry.surface->plane_count() - 1)]);
    }
    f_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  f_->glActiveTexture(GL_TEXTURE0);
  f_->glBindVertexArray(0);
  f_->glUseProgram(0);
  f_->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fbo));
  f_->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  drawn_generation_ = frame.generation;
  return canvas_;
}

}  // namespace velmarquin::gfx
