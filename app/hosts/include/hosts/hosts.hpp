// The hosts: the saved hosts, the recent sessions and the hosts found nearby as the sidebar lists
// them, the host editor, the settings page, and opening a host in a session. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_lookup.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace runtime {
class Runtime;
}
namespace velmarquin::stores {
struct Stores;
}

namespace velmarquin::app {

class AppBridge;
class Sessions;
struct HostsState;

class Hosts {
 public:
  // Without a runtime or stores nothing is loaded or saved; sessions open through `sessions`.
  Hosts(std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<stores::Stores> stores,
        std::shared_ptr<Sessions> sessions);
  ~Hosts();
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;

  // The bridge the markup shows the hosts through; its callbacks reach the hosts from now on.
  void attach(AppBridge* bridge);
  // Where the verbose switch takes the log filter.
  void set_verbose_logging_hook(std::function<void(bool)> hook);

  // The automatic connection at start-up waits for `gate` to call what it is given.
  void set_automatic_connection_gate(std::function<void(std::function<void()>)> gate);
  // Starts the task that loads the saved hosts, the recent sessions and the settings; the
  // automatic connection follows once they are in.
  void start_loading();

  // The rows follow the tabs: which host a tab shows, and its state.
  void refresh_rows();

  // Opens the target again in the place of tab `tab_id`, as the tab was opened.
  void reopen(const sidebar::HostTarget& target, std::uint64_t tab_id, bool environment_sign_in);

  // Connects to an address as the automatic connection at start-up does, with the environment's
  // sign-in data: "rdp://" and the rest by RDP, anything else by VNC.
  void connect_automatically(std::string address);

  // The host editor or the settings page is open over the window.
  bool page_open() const;

  HostsState& state() { return *state_; }

 private:
  std::shared_ptr<HostsState> state_;
};

}  // namespace velmarquin::app
