// The handler of a callback whose work comes with a later part of the application: it takes the
// state like every handler and does nothing else.
#pragma once

#include <functional>
#include <string_view>

#include "app_state.hpp"
#include "logging/log.hpp"

namespace velmarquin::app {

template <class... Args>
std::function<void(Args...)> pending(std::string_view name) {
  return [name](Args...) {
    if (auto app = current_app(); !app) return;
    ::logging::debug("velmarquin::app", "callback without a handler yet", {{"callback", name}});
  };
}

}  // namespace velmarquin::app
