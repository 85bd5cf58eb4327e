/*
 * Emits terminal cancellation to whatever handler the signal's slot currently holds.
 */
#include "runtime/wait.hpp"

namespace runtime::detail {

void cancel_terminal(asio::cancellation_signal& signal) { signal.emit(asio::cancellation_type::terminal); }

}  // namespace runtime::detail
