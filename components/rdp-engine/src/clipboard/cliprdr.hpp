// The bridge on the protocol library's clipboard channel client: its callbacks feed the
// ChannelBackend, its client calls are the ClipboardLibrary.
#pragma once

#include <freerdp/client/cliprdr.h>

#include "rdp_engine/clipboard/bridge.hpp"
#include "rdp_engine/clipboard/channel_traffic.hpp"

namespace rdp_engine::clipboard {

class CliprdrLibrary final : public ClipboardLibrary {
 public:
  explicit CliprdrLibrary(CliprdrClientContext* context) : context_(context) {}
  std::expected<std::size_t, std::string> send_capabilities() override;
  std::expected<std::size_t, std::string> announce(std::span<const ClientFormat> formats) override;
  std::expected<std::size_t, std::string> acknowledge_formats() override;
  std::expected<std::size_t, std::string> request(std::uint32_t format) override;
  std::expected<std::size_t, std::string> answer(std::optional<std::span<const std::uint8_t>> data) override;

 private:
  CliprdrClientContext* context_;
};

// The clipboard channel of one connection, from the library's channel-connected event until its
// disconnection.
struct CliprdrChannel {
  explicit CliprdrChannel(CliprdrClientContext* context);
  ~CliprdrChannel();
  CliprdrChannel(const CliprdrChannel&) = delete;
  CliprdrChannel& operator=(const CliprdrChannel&) = delete;

  CliprdrClientContext* context;
  CliprdrLibrary library;
  ChannelBackend backend;
};

}  // namespace rdp_engine::clipboard
