// Bridges from the libraries' own logging (FreeRDP's WLog, FFmpeg's av_log) to our targets.
#pragma once

namespace velmarquin::log_bridges {

// WLog messages become events of the target made from their tag ("com.freerdp.core" gives
// "com::freerdp::core"); FFmpeg's become events of "ffmpeg".
void install_library_bridges();

// The RDP connection sequence at debug (verbose logging) or back to info.
void set_rdp_connection_debug(bool on);

inline constexpr const char* kRdpConnectionTag = "com.freerdp.core.connection";

}  // namespace velmarquin::log_bridges
