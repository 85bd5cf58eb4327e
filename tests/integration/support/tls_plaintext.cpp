/*
 * SSL_write here passes the call on to the next definition in the lookup order and appends the
 * bytes it accepted to one process-wide buffer. A single mutex guards that buffer, and readers get
 * a copy, so later writes do not disturb what they hold.
 */
#include "tls_plaintext.hpp"

#include <openssl/ssl.h>

#include <dlfcn.h>

#include <mutex>

namespace integration_support {
namespace {

std::mutex& plaintext_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::uint8_t>& plaintext() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> tls_plaintext_written() {
  std::lock_guard lock(plaintext_mutex());
  return plaintext();
}

void clear_tls_plaintext() {
  std::lock_guard lock(plaintext_mutex());
  plaintext().clear();
}

}  // namespace integration_support

// Found before libssl's because the executable comes first in the lookup order.
extern "C" int SSL_write(SSL* ssl, const void* buffer, int length) {
  using Write = int (*)(SSL*, const void*, int);
  static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "SSL_write"));
  const int written = real(ssl, buffer, length);
  // Only the accepted part is kept: a failed write returns 0 or less and adds nothing, so its
  // retry is not recorded twice.
  if (written > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::lock_guard lock(integration_support::plaintext_mutex());
    integration_support::plaintext().insert(integration_support::plaintext().end(), bytes, bytes + written);
  }
  return written;
}
