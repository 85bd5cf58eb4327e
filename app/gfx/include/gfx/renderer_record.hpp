// The adapter reading of an earlier start, kept so that a later start on the same display, the
// same GL libraries and drivers and the same environment can choose the CPU path without opening
// OpenGL: on a software rasteriser that alone loads the driver and LLVM, most of a start's cost.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/renderer_choice.hpp"

namespace velmarquin::gpu {

// What decides which OpenGL driver the process would load and what it reports, in a fixed order;
// two starts with equal keys get the same GL_RENDERER.
struct RendererKeys {
  std::vector<std::pair<std::string, std::string>> entries;
  bool operator==(const RendererKeys&) const = default;
};

// What one GL context reported.
struct AdapterReading {
  std::string renderer;  // GL_RENDERER
  std::string vendor;    // GL_VENDOR
  std::string version;   // GL_VERSION
  bool operator==(const AdapterReading&) const = default;
};

std::string format_record(const RendererKeys& keys, const AdapterReading& reading);

// The reading of a record made under exactly these keys; nothing for a record of other keys or
// one that does not parse.
std::optional<AdapterReading> reading_for(std::string_view record, const RendererKeys& keys);

// Whether this start reads the adapter from OpenGL or reuses a record, and whether it may write
// the record. Only a CPU decision is reused: a hardware GPU opens OpenGL anyway. An override of
// the renderer, or a GPU fault the tests inject, bypasses the record both ways.
struct AdapterPlan {
  std::optional<AdapterReading> reused;
  bool write_record = false;
};
AdapterPlan plan_adapter(std::optional<std::string_view> record, const std::optional<RendererKeys>& keys,
                         std::optional<Renderer> forced_renderer, bool fault_forced);

// The record's file in the cache folder; reading gives nothing when it is missing, not a regular
// file or larger than any record; writing replaces it whole and says why it could not.
std::filesystem::path record_path(const std::filesystem::path& cache_folder);
std::optional<std::string> read_record(const std::filesystem::path& path);
std::optional<std::string> write_record(const std::filesystem::path& path, std::string_view record);

// The keys of this process now: environment, libraries, drivers and, under X, the server. Nothing
// where the display platform cannot be told before the toolkit starts (then OpenGL is read).
std::optional<RendererKeys> current_renderer_keys(std::string_view program_version, std::string_view toolkit_version);

}  // namespace velmarquin::gpu
