// The scripted Apple host's High Performance play (see apple_host_media.cpp).
#pragma once

#include "scripted_server.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace apple_host {

// The sign-in, the records, the negotiation and then the media on ADDRESS:PORT (audio) and
// PORT + 1 (video), playing the H.264 stream at `stream`.
std::vector<vnc_test::Step> high_performance_play(const std::string& account, const std::string& password,
                                                  const std::string& address, std::uint16_t port, const std::string& stream);

}  // namespace apple_host
