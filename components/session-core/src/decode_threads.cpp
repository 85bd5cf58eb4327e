#include "session_core/decode_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace session_core {

std::size_t default_decode_threads() {
  constexpr std::size_t most = 4;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<std::size_t>(CPU_COUNT(&set));
  // On one or two processors the hand-over costs what the threads gain: the session's own
  // thread decodes, as fast as before.
  if (processors <= 2) return 0;
  return std::min(processors, most);
}

}  // namespace session_core
