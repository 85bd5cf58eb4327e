// What the "rdp-session" thread shares with the supervisor's side of a connection, and what its
// protocol-library callbacks reach through the client context.
#pragma once

#include "../clipboard/cliprdr.hpp"
#include "connection.hpp"
#include "rdp_engine/audio/sound_player.hpp"
#include "rdp_engine/graphics/graphics.hpp"
#include "rdp_engine/input/outbox.hpp"
#include "rdp_engine/session/pending_output.hpp"
#include "rdp_engine/session/kept_code.hpp"

#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>
#include <freerdp/transport_io.h>
#include <winpr/synch.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rdp_engine::session::connection {

// The thread's own state while the session is connected.
struct ActiveState {
  std::shared_ptr<input::Outbox> outbox;
  std::vector<input::InputRecord> records;
  DispClientContext* display_control = nullptr;
  bool display_control_ready = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_resize;
  DesktopSize size;
  bool reactivating = false;
  // A reactivation can run whole inside one turn of the loop, where the state is never seen
  // leaving ACTIVE: the library's resize callback marks it instead.
  bool host_resized = false;
  // What the handlers drew since the last flush, and what bitmaps and pointers keep.
  PendingOutput pending;
  graphics::GraphicsState graphics;
  std::vector<graphics::BitmapRect> bitmap_rects;
  // Open while the host runs the Graphics Pipeline channel.
  std::unique_ptr<egfx::GraphicsPipeline> graphics_pipeline;
  std::set<std::string> graphics_errors_logged;
  std::optional<session_core::error::SessionError> graphics_failure;
  // What the host's own PDUs said about the end (host_pdu.hpp).
  std::optional<std::uint32_t> error_info;
  bool ultimatum = false;
  // While the host has the clipboard channel open.
  std::unique_ptr<clipboard::CliprdrChannel> clipboard;
  clipboard::ReceiveGate clipboard_gate;
};

struct Connection::Shared {
  Shared(Settings s, int fd) : settings(std::move(s)), socket(fd), kept(::dup(fd)) {}
  ~Shared() {
    if (!socket_given && socket >= 0) ::close(socket);
    if (kept >= 0) ::close(kept);
    if (wake) CloseHandle(wake);
  }

  Settings settings;
  int socket;
  bool socket_given = false;  // thread only
  // Shut down to end a TLS wait the library's abort does not reach.
  int kept;
  runtime::Channel<Event> events{256};
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  std::mutex mutex;
  std::optional<bool> trust;      // under mutex
  bool stopping = false;          // under mutex
  bool finishing = false;         // under mutex: a connected session's orderly end
  bool connected = false;         // under mutex
  std::vector<Command> commands;  // under mutex
  rdpContext* context = nullptr;  // under mutex

  // Thread only.
  std::optional<session_core::error::SessionError> own_error;
  std::optional<KeptCode> kept_code;
  bool server_init_reported = false;
  bool sign_in_started = false;
  pTransportRWFkt library_read_pdu = nullptr;
  pTransportRWFkt library_write_pdu = nullptr;
  pTransportAttach library_attach = nullptr;
  pTransportFkt library_tls_connect = nullptr;
  pReceiveChannelData library_receive_channel_data = nullptr;
  clipboard::ClipboardRoom clipboard_room;
  UINT16 clipboard_channel = 0;  // its MCS id once known
  // The format the host's sound plays in, while it plays.
  std::shared_ptr<audio::FormatSlot> sound_format = std::make_shared<audio::FormatSlot>();
  ActiveState active;

  void send(Event event) { events.try_send(std::move(event)); }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
};

struct ClientContext {
  rdpClientContext common;
  Connection::Shared* shared;
};

inline Connection::Shared& shared_of(rdpContext* context) {
  return *reinterpret_cast<ClientContext*>(context)->shared;
}

// The connected session's part of the library set-up (session.cpp).
bool apply_session_settings(rdpSettings* settings, const Settings& ours);
void install_session_callbacks(freerdp* instance);
BOOL post_connect_session(freerdp* instance);
// Reads a PDU the host sent after the connection; false refuses it.
bool note_host_pdu(Connection::Shared& shared, std::span<const std::uint8_t> pdu);
// Runs the connected session to its end and returns how it ended.
event::Ended run_connected(Connection::Shared& shared, rdpContext* context);

}  // namespace rdp_engine::session::connection
