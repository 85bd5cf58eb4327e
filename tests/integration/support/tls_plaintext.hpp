// What this process writes through OpenSSL, before encryption: the one place a test can see the
// bytes a client sends a real server inside TLS. Linking tls_plaintext.cpp in replaces SSL_write
// for the whole process; the executable must export the symbol (-Wl,--export-dynamic-symbol=SSL_write).
#pragma once

#include <cstdint>
#include <vector>

namespace integration_support {

// Every byte written since the last clear, in order.
std::vector<std::uint8_t> tls_plaintext_written();
void clear_tls_plaintext();

}  // namespace integration_support
