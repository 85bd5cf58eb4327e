// The shape every continuation shares: work posted to the UI thread that runs only while the
// application state is in its slot, and otherwise just frees its payload (secrets in it wipe
// themselves). The reference to the state is kept for the length of the work.
#pragma once

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app_state.hpp"
#include "state/ui_thread.hpp"

namespace velmarquin::app {

template <class Payload, class Work>
bool post_continuation(Payload payload, Work work) {
  return post_to_ui([payload = std::move(payload), work = std::move(work)]() mutable {
    AppRef app = current_app();
    if (!app) return;
    work(*app, std::move(payload));
  });
}

}  // namespace velmarquin::app
