// The scripted Apple host's High Performance play (see apple_host_media.cpp).
#pragma once

#include "scripted_server.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace apple_host {

// The restarts play, or the display play: its last picture held until the client asks for
// another display size, then a restart at that size (apple_host_media.cpp).
enum class Play { Restarts, DisplayChange };

// The sign-in, the records, the negotiation and then the media on ADDRESS:PORT (audio) and
// PORT + 1 (video), playing the streams of the folder `streams` (a vnc_media_streams folder):
// h264_420.h264, or hevc_444.hevc when the client offers HEVC, and for the display play the one
// of the size asked, such as hevc_444_1600x896.hevc. With a `hold` file (removed here, before
// the host listens), the restarts play's first play goes at the stream's own rate, as a person's
// session would see and hear it, and the host then holds its last picture, its sender reports
// going on, until that file appears (a minute at most); the display play ends its play so.
std::vector<vnc_test::Step> high_performance_play(const std::string& account, const std::string& password,
                                                  const std::string& address, std::uint16_t port, const std::string& streams,
                                                  const std::string& hold = {}, Play play = Play::Restarts);

}  // namespace apple_host
