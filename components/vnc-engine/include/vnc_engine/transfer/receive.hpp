// One receive: an item the host sends into a folder the user chose. The host's messages build
// the item tree in a private staging folder inside the destination; at the end the item moves
// into the destination under its own name or the next free one, and the staging folder goes.
// Anything that fails or is cancelled leaves nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rfb_protocol/filecopy.hpp"
#include "vnc_engine/transfer/landing.hpp"
#include "vnc_engine/transfer/types.hpp"

namespace vnc_engine::transfer {

inline constexpr std::uint64_t kProgressStep = 1048576;

// Seams for tests: the free-space probe, a hook that runs just before the move into place with
// the destination's descriptor and the name chosen, and the rename that replaces nothing (for a
// file system that refuses it).
struct ReceiveOptions {
  FreeSpaceProbe free_space;
  std::function<void(int destination, const std::string& name)> before_landing;
  NoReplaceRename rename_no_replace;
};

class Receive {
 public:
  Receive(std::string destination, std::string remote_path, std::uint32_t session_id, bool refuse_existing,
          ReceiveOptions options = {});
  ~Receive();
  Receive(const Receive&) = delete;
  Receive& operator=(const Receive&) = delete;

  // Closes the open file and removes the staging folder; safe to run more than once.
  void drop();
  std::expected<void, TransferError> write_chunk(std::span<const std::uint8_t> bytes);

  TransferRow row(TransferStatus status) const;

  std::string destination;
  std::string remote_path;
  std::string requested_name;
  std::uint32_t session_id = 0;
  bool refuse_existing = false;
  ReceiveOptions options;

  struct Folder {
    Descriptor fd;
    std::string path;
  };
  struct OpenFile {
    Descriptor fd;
    std::string path;
    rfb_protocol::filecopy::NewItem item;
    WriteBehind cache{item.size};
  };

  Descriptor destination_fd;
  std::optional<std::string> staging;
  // The staging folder first, then each folder level below it; the last is the current folder.
  std::vector<Folder> folders;
  std::optional<OpenFile> open_file;
  std::uint64_t remaining = 0;
  rfb_protocol::filecopy::Inflater inflater;
  std::uint64_t compressed_chunks = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t last_report = 0;
  std::uint64_t items_allowed = 0;
  std::uint64_t items_seen = 0;
  std::uint16_t depth = 0;
};

// What one step gives the registry: nothing, a progress row, or an end row that may owe the
// host a cancel.
struct ReceiveOutcome {
  std::optional<TransferRow> row;
  bool cancel_host = false;
  bool ended() const { return row && is_finished(row->status); }
};

// Checks the requested name and the destination, opens the destination and builds the request.
std::expected<std::vector<std::uint8_t>, TransferError> request_download(Receive& receive);

ReceiveOutcome receive_message(Receive& receive, std::uint16_t command, std::span<const std::uint8_t> payload);

// The staging folder's name for one transfer of this process.
std::string staging_name(std::uint32_t session_id);

}  // namespace vnc_engine::transfer
