/*
 * Fills buffers from whichever random source is installed, by default one that calls getrandom.
 * The installed source is shared state guarded by one mutex and is set on first use, so no setup
 * call is needed.
 */
#include "secure/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace secure {
namespace {

class SystemRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // getrandom may deliver less than asked, so the loop goes on from the bytes already done; a
      // call interrupted by a signal is repeated.
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

std::mutex g_mutex;
std::shared_ptr<RandomSource> g_source;

}  // namespace

std::shared_ptr<RandomSource> system_random() {
  static auto source = std::make_shared<SystemRandom>();
  return source;
}

RandomSource& random_source() {
  std::lock_guard lock(g_mutex);
  if (!g_source) g_source = system_random();
  return *g_source;
}

void set_random_source(std::shared_ptr<RandomSource> source) {
  std::lock_guard lock(g_mutex);
  g_source = source ? std::move(source) : system_random();
}

bool random_bytes(std::span<std::uint8_t> out) {
  // This copy keeps the source alive if another thread replaces it, and lets fill run without the
  // lock.
  std::shared_ptr<RandomSource> source;
  {
    std::lock_guard lock(g_mutex);
    if (!g_source) g_source = system_random();
    source = g_source;
  }
  return source->fill(out);
}

}  // namespace secure
