// Handing work from any thread to the UI thread. Closures run there once each, in the order they
// were posted; while no event loop takes them (before start-up installed it, after it ended) they
// are dropped unrun, and whatever they own is freed.
#pragma once

#include <functional>

namespace velmarquin::app {

using UiWork = std::move_only_function<void()>;

// True when the event loop took the work.
bool post_to_ui(UiWork work);

// The event-loop proxy's lifetime: installed on the UI thread once the toolkit runs, removed
// after its event loop ended. Work still queued when it is removed is dropped.
void install_ui_proxy();
void remove_ui_proxy();

// Whether the caller runs on the thread that installed the proxy.
bool on_ui_thread();

}  // namespace velmarquin::app
