#include "hosts/hosts.hpp"

#include "host_list.hpp"
#include "host_open.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "hosts_state.hpp"
#include "sidebar_flows.hpp"
#include "sidebar_handlers.hpp"

namespace velmarquin::app {

Hosts::Hosts(std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<stores::Stores> stores,
             std::shared_ptr<Sessions> sessions)
    : state_(std::make_shared<HostsState>()) {
  state_->runtime = std::move(runtime);
  state_->stores = std::move(stores);
  state_->sessions = std::move(sessions);
  state_->self = state_;
}

Hosts::~Hosts() = default;

void Hosts::attach(AppBridge* bridge) {
  state_->bridge = bridge;
  if (bridge != nullptr) install_sidebar_handlers(state_, *bridge);
}

void Hosts::set_verbose_logging_hook(std::function<void(bool)> hook) { state_->verbose_logging_switched = std::move(hook); }

void Hosts::set_automatic_connection_gate(std::function<void(std::function<void()>)> gate) {
  state_->automatic_connection_gate = std::move(gate);
}

void Hosts::start_loading() { start_loading_hosts(*state_); }

void Hosts::refresh_rows() { sidebar::refresh_host_rows(*state_); }

void Hosts::reopen(const sidebar::HostTarget& target, std::uint64_t tab_id, bool environment_sign_in) {
  open_address(*state_, target, true, tab_id, environment_sign_in);
}

void Hosts::connect_automatically(std::string address) { connect_automatically_to(*state_, std::move(address)); }

bool Hosts::page_open() const { return state_->sidebar.settings_open || state_->sidebar.editor.borrow()->has_value(); }

}  // namespace velmarquin::app
