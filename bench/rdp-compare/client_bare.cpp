// FreeRDP's side of the RDP comparison: a bare libfreerdp-client3 client, GDI composing in
// memory (BGRA, drawn nowhere), FreeRDP's rdpgfx and codecs, advertising what the engine does:
// Graphics Pipeline version 8 only, the small cache, no H.264, no RemoteFX or NSCodec bitmaps;
// with --bitmaps no pipeline, bitmap updates only. Options and report in client_run.hpp.
#include "../support/bare_gfx.hpp"
#include "../support/shadow_desktop.hpp"
#include "client_run.hpp"

#include <freerdp/channels/rdpgfx.h>
#include <freerdp/codec/region.h>

#include <chrono>

namespace {

constexpr const char* kTool = "rdp_compare_bare";

// The callbacks below fill these tallies during the session and main reads them for the report.
rdp_compare::Coverage g_coverage;
std::uint64_t g_frames = 0;
std::set<std::string> g_codecs;
// GDI's own handler, saved when counted_bitmap_update takes its place, which then passes each
// update on to it. Set with --bitmaps only.
pBitmapUpdate g_gdi_bitmap_update = nullptr;

const char* codec_name(UINT16 id) {
  switch (id) {
    case RDPGFX_CODECID_UNCOMPRESSED: return "uncompressed";
    case RDPGFX_CODECID_CAVIDEO: return "remotefx";
    case RDPGFX_CODECID_CLEARCODEC: return "clearcodec";
    case RDPGFX_CODECID_PLANAR: return "planar";
    case RDPGFX_CODECID_AVC420: return "avc420";
    case RDPGFX_CODECID_ALPHA: return "alpha";
    case RDPGFX_CODECID_AVC444:
    case RDPGFX_CODECID_AVC444v2: return "avc444";
    case RDPGFX_CODECID_CAPROGRESSIVE:
    case RDPGFX_CODECID_CAPROGRESSIVE_V2: return "progressive";
  }
  return "other";
}

// A frame's damage is what GDI is about to compose: each surface's invalid region.
void note_frame(RdpgfxClientContext& gfx) {
  UINT16* ids = nullptr;
  UINT16 count = 0;
  if (gfx.GetSurfaceIds(&gfx, &ids, &count) == CHANNEL_RC_OK) {
    for (UINT16 i = 0; i < count; ++i) {
      const auto* surface = static_cast<const gdiGfxSurface*>(gfx.GetSurfaceData(&gfx, ids[i]));
      // A surface not mapped to the output is not on the screen, so its changes do not count.
      if (!surface || !surface->outputMapped) continue;
      UINT32 rects = 0;
      // The rectangles are relative to the surface and exclude their right and bottom edges: 0 to
      // 64 across, on a surface mapped at x 100, is added as x 100, width 64.
      const RECTANGLE_16* r = region16_rects(&surface->invalidRegion, &rects);
      for (UINT32 k = 0; k < rects; ++k)
        g_coverage.add(std::int64_t{surface->outputOriginX} + r[k].left, std::int64_t{surface->outputOriginY} + r[k].top,
                       r[k].right - r[k].left, r[k].bottom - r[k].top);
    }
    // GetSurfaceIds allocates the list and leaves freeing it to the caller.
    free(ids);
  }
  // Comes after the adds: Coverage ignores pieces until a first frame has ended, so the opening
  // frame does not raise the percentage.
  g_coverage.frame_ended();
  ++g_frames;
}

BOOL counted_bitmap_update(rdpContext* context, const BITMAP_UPDATE* update) {
  for (UINT32 i = 0; i < update->number; ++i) {
    const BITMAP_DATA& b = update->rectangles[i];
    // Unlike the pipeline's rectangles, these include their right and bottom edges, hence the + 1:
    // 0 to 63 is 64 pixels.
    g_coverage.add(b.destLeft, b.destTop, std::int64_t{b.destRight} - b.destLeft + 1, std::int64_t{b.destBottom} - b.destTop + 1);
  }
  g_coverage.frame_ended();
  g_codecs.insert("bitmap");
  ++g_frames;
  // GDI still handles the update, so that work is part of the CPU time measured.
  return g_gdi_bitmap_update(context, update);
}

BOOL bitmaps_post_connect(freerdp* instance) {
  if (!gdi_init(instance, PIXEL_FORMAT_BGRA32)) return FALSE;
  // gdi_init installs GDI's update handlers, so it has to run first; it would otherwise overwrite
  // the counting one, and there would be no GDI handler to save.
  g_gdi_bitmap_update = instance->context->update->BitmapUpdate;
  instance->context->update->BitmapUpdate = counted_bitmap_update;
  return TRUE;
}

BOOL client_new(freerdp* instance, rdpContext*) {
  instance->VerifyX509Certificate = bench_support::accept_once;
  instance->AuthenticateEx = bench_support::no_account;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const rdp_compare::Options o = rdp_compare::parse(argc, argv, kTool);
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  rdpContext* context = bench_support::bare_client_context(o.port, client_new);
  if (!context) rdp_compare::fail(kTool, "no client context");
  freerdp* instance = context->instance;
  rdpSettings* s = context->settings;
  // The chain stops at the first setting refused. The result is checked once, after the pipeline's
  // own settings have been added to it.
  bool set = freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, rdp_compare::kWidth) &&
             freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, rdp_compare::kHeight) &&
             freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32) &&
             freerdp_settings_set_bool(s, FreeRDP_CompressionEnabled, FALSE) &&
             freerdp_settings_set_bool(s, FreeRDP_SurfaceCommandsEnabled, FALSE) &&
             freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE) &&
             freerdp_settings_set_bool(s, FreeRDP_NSCodec, FALSE) &&
             freerdp_settings_set_bool(s, FreeRDP_BitmapCacheEnabled, FALSE) &&
             freerdp_settings_set_uint32(s, FreeRDP_GlyphSupportLevel, GLYPH_SUPPORT_NONE) &&
             freerdp_settings_set_uint32(s, FreeRDP_OffscreenSupportLevel, 0) &&
             freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, o.bitmaps ? FALSE : TRUE);
  // Each of the 32 bytes announces one kind of drawing order; with all of them zero the client
  // claims support for none.
  if (auto* orders = static_cast<BYTE*>(freerdp_settings_get_pointer_writable(s, FreeRDP_OrderSupport)))
    std::fill_n(orders, 32, BYTE{0});
  if (o.bitmaps) {
    instance->LoadChannels = nullptr;
    instance->PostConnect = bitmaps_post_connect;
    instance->PostDisconnect = bench_support::bare_gfx::post_disconnect;
  } else {
    // What the engine's pipeline advertises: version 8 only, the small cache, no H.264.
    set = set && freerdp_settings_set_uint32(s, FreeRDP_GfxCapsFilter, 0x7FE) &&
          freerdp_settings_set_bool(s, FreeRDP_GfxSmallCache, TRUE) &&
          freerdp_settings_set_bool(s, FreeRDP_GfxH264, FALSE) && freerdp_settings_set_bool(s, FreeRDP_GfxAVC444, FALSE) &&
          freerdp_settings_set_bool(s, FreeRDP_GfxAVC444v2, FALSE);
    bench_support::bare_gfx::install(instance);
    bench_support::bare_gfx::on_surface_command = [](const RDPGFX_SURFACE_COMMAND& c) {
      g_codecs.insert(codec_name(static_cast<UINT16>(c.codecId)));
    };
    bench_support::bare_gfx::on_end_frame = note_frame;
  }
  if (!set) rdp_compare::fail(kTool, "the settings were refused");

  // Taken after the context and settings are made but before connecting, so the cost of starting
  // up can be told apart from that of the session.
  const auto before = rdp_compare::Before::now();
  if (!freerdp_connect(instance))
    rdp_compare::fail(kTool, std::string("not connected: ") + freerdp_get_last_error_string(freerdp_get_last_error(context)));
  // The clock starts once connected, so a slow handshake does not shorten the measured time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
  HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
  while (std::chrono::steady_clock::now() < until) {
    const DWORD count = freerdp_get_event_handles(context, handles, ARRAYSIZE(handles));
    if (count == 0) rdp_compare::fail(kTool, "no event handles");
    // Returns after 50 ms even if the server is silent, so that the loop still notices the
    // deadline.
    WaitForMultipleObjects(count, handles, FALSE, 50);
    // An early end exits with status 1, which run_client in rdp_compare.cpp turns into an
    // exception instead of a sample.
    if (!freerdp_check_event_handles(context) || freerdp_shall_disconnect_context(context))
      rdp_compare::fail(kTool, "the connection ended early");
  }
  const unsigned moving = g_coverage.percent(o.moving);
  freerdp_disconnect(instance);
  freerdp_client_context_free(context);
  // The last argument is the size of our progressive tile store, which has no counterpart here.
  rdp_compare::report(before, g_frames, moving, g_codecs, 0);
  return 0;
}
