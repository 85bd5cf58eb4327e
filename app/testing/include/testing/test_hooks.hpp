// The test hooks, inert unless their variables are set: VELMARQUIN_TEST_CONTROL names a folder
// whose file "commands" is taken and run line by line ("connect ADDRESS", "close TAB_ID",
// "show INDEX", "statistics on|off", "certificate TAB_ID REMEMBERED PRESENTED [HOST]", "offer
// TAB_ID PATH...", "dump TAB_ID PATH", "rows PATH", "bridge METHOD [TEXT]", where a method
// whose parameters are not one text takes one word for each, "bridge-set PROPERTY TEXT",
// "hosts PATH", "texts PATH", "update-server ORIGIN KEY_FILE", "update-texts PATH", "transfers
// TAB_ID [ID:DONE:TOTAL:NAME]...");
// VELMARQUIN_TEST_FRAME_DIR receives each tab's first complete picture;
// VELMARQUIN_TEST_GPU_FAIL=adapter|device forces that failure of the GPU's start;
// VELMARQUIN_TEST_PICTURE_FAIL=WIDTHxHEIGHT refuses the pixels of a picture drawn on the CPU
// for a framebuffer of that many pixels. Only the start-up installs them.
#pragma once

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "gfx/gpu_context.hpp"

class QObject;

namespace velmarquin::app {
class AppBridge;
class Hosts;
class Sessions;
}  // namespace velmarquin::app

namespace velmarquin::test_hooks {

// What the hooks act on.
struct Targets {
  std::shared_ptr<app::Sessions> sessions;
  std::shared_ptr<app::Hosts> hosts;
  app::AppBridge* bridge = nullptr;
  // Holds the control folder's timer.
  QObject* owner = nullptr;
  // The update dialog's texts, read by "update-texts".
  QObject* update_texts = nullptr;
  // Points the update checks at a server (origin) and a signing key (a minisign public-key file's
  // text), both the test's, and starts one as at start-up.
  std::function<void(std::string origin, std::string public_key)> use_update_server;
};

// Installs the hooks whose variables are set.
void install(const Targets& targets);

// One line of the control file.
void run_command(const Targets& targets, std::string_view line);

// The failure the GPU's start is to report instead of starting, if one is asked for.
std::optional<gpu::GpuFault> forced_gpu_fault();

// The framebuffer size whose picture drawn on the CPU gets no pixels, if one is asked for.
std::optional<std::pair<std::uint32_t, std::uint32_t>> failing_picture_size();

}  // namespace velmarquin::test_hooks
