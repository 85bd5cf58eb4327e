// The shape every continuation shares: work posted to the UI thread for an owner (a feature's
// state) that runs only while the owner still lives, and otherwise just frees its payload (secrets
// in it wipe themselves). The owner is kept for the length of the work.
#pragma once

#include <memory>
#include <utility>

#include "state/ui_thread.hpp"

namespace velmarquin::app {

template <class Owner, class Payload, class Work>
bool post_continuation(std::weak_ptr<Owner> owner, Payload payload, Work work) {
  return post_to_ui([owner = std::move(owner), payload = std::move(payload), work = std::move(work)]() mutable {
    if (auto alive = owner.lock()) work(*alive, std::move(payload));
  });
}

}  // namespace velmarquin::app
