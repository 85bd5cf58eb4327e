#pragma once

#include <chrono>
#include <cstdint>

namespace session_core {

// The pause before reconnection attempt `attempt` (1 for the first; 0 counts as 1): a base of
// 0.5 s doubled per attempt up to 30 s, jittered evenly between half the base and the base.
// Without random bytes the delay is the base itself.
std::chrono::nanoseconds backoff_delay(std::uint32_t attempt);

}  // namespace session_core
