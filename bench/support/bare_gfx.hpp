// FreeRDP's own Graphics Pipeline client for the bare clients of the RDP benchmarks: its rdpgfx
// channel and GDI composing in memory, as its sample clients set them up, with hooks that see
// each surface command and each frame's end before GDI does. One client per process.
#pragma once

#include <freerdp/client/rdpgfx.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/gdi/gfx.h>

#include <cstring>
#include <functional>

namespace bench_support::bare_gfx {

inline std::function<void(const RDPGFX_SURFACE_COMMAND&)> on_surface_command;
// Called before GDI composes the frame, while the surfaces' invalid regions still hold its damage.
inline std::function<void(RdpgfxClientContext&)> on_end_frame;

namespace detail {
inline UINT (*gdi_end_frame)(RdpgfxClientContext*, const RDPGFX_END_FRAME_PDU*) = nullptr;
inline UINT (*gdi_surface_command)(RdpgfxClientContext*, const RDPGFX_SURFACE_COMMAND*) = nullptr;

inline UINT end_frame(RdpgfxClientContext* context, const RDPGFX_END_FRAME_PDU* end) {
  if (on_end_frame) on_end_frame(*context);
  return gdi_end_frame(context, end);
}

inline UINT surface_command(RdpgfxClientContext* context, const RDPGFX_SURFACE_COMMAND* command) {
  if (on_surface_command) on_surface_command(*command);
  return gdi_surface_command(context, command);
}

inline void channel_connected(void* context, const ChannelConnectedEventArgs* e) {
  auto* rdp = static_cast<rdpContext*>(context);
  if (std::strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) != 0) return;
  auto* gfx = static_cast<RdpgfxClientContext*>(e->pInterface);
  gdi_graphics_pipeline_init(rdp->gdi, gfx);
  gdi_end_frame = gfx->EndFrame;
  gfx->EndFrame = end_frame;
  gdi_surface_command = gfx->SurfaceCommand;
  gfx->SurfaceCommand = surface_command;
}

inline void channel_disconnected(void* context, const ChannelDisconnectedEventArgs* e) {
  auto* rdp = static_cast<rdpContext*>(context);
  if (std::strcmp(e->name, RDPGFX_DVC_CHANNEL_NAME) == 0)
    gdi_graphics_pipeline_uninit(rdp->gdi, static_cast<RdpgfxClientContext*>(e->pInterface));
}

// GDI's ResetGraphics calls it unchecked.
inline BOOL desktop_resize(rdpContext* context) {
  return gdi_resize(context->gdi, freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth),
                    freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight));
}
}  // namespace detail

inline BOOL pre_connect(freerdp* instance) {
  PubSub_SubscribeChannelConnected(instance->context->pubSub, detail::channel_connected);
  PubSub_SubscribeChannelDisconnected(instance->context->pubSub, detail::channel_disconnected);
  return TRUE;
}

inline BOOL post_connect(freerdp* instance) {
  instance->context->update->DesktopResize = detail::desktop_resize;
  return gdi_init(instance, PIXEL_FORMAT_BGRA32);
}

inline void post_disconnect(freerdp* instance) { gdi_free(instance); }

// The instance's callbacks for a Graphics Pipeline client, channels loaded as the library's
// clients load them.
inline void install(freerdp* instance) {
  instance->PreConnect = pre_connect;
  instance->PostConnect = post_connect;
  instance->PostDisconnect = post_disconnect;
  instance->LoadChannels = freerdp_client_load_channels;
}

}  // namespace bench_support::bare_gfx
