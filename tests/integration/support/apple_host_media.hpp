// The scripted Apple host's High Performance play (see apple_host_media.cpp).
#pragma once

#include "scripted_server.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace apple_host {

// The sign-in, the records, the negotiation and then the media on ADDRESS:PORT (audio) and
// PORT + 1 (video), playing the H.264 stream at `stream`. With a `hold` file (removed here, before
// the host listens), the first play goes at the stream's own rate, as a person's session would
// see and hear it, and the host then holds its last picture, its sender reports going on, until
// that file appears (a minute at most).
std::vector<vnc_test::Step> high_performance_play(const std::string& account, const std::string& password,
                                                  const std::string& address, std::uint16_t port, const std::string& stream,
                                                  const std::string& hold = {});

}  // namespace apple_host
