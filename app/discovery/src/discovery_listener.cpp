#include "velmarquin/app/sidebar/discovery_listener.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"

namespace velmarquin::app::sidebar {

namespace {

constexpr std::string_view kTarget = "velmarquin::app::sidebar";

std::string address_list(const bonjour_discovery::DiscoveredService& service) {
  std::vector<std::string> texts;
  texts.reserve(service.addresses.size());
  for (const auto& address : service.addresses) texts.push_back(address.to_text());
  return fmt::format("{}", fmt::join(texts, ", "));
}

class DiscoveryEvents final : public bonjour_discovery::DiscoveryListener {
 public:
  DiscoveryEvents(PostToUi post, HostListChange apply) : post_(std::move(post)), apply_(std::move(apply)) {}

  void on_changes(std::span<const bonjour_discovery::DiscoveryChange> changes) override {
    for (const auto& change : changes) log_change(change);
    std::vector<bonjour_discovery::DiscoveryChange> copy(changes.begin(), changes.end());
    if (!post_) return;
    post_([apply = apply_, copy = std::move(copy)]() mutable {
      if (apply) apply(std::move(copy));
    });
  }

 private:
  static void log_change(const bonjour_discovery::DiscoveryChange& change) {
    if (const auto* found = std::get_if<bonjour_discovery::Discovered>(&change)) {
      logging::info(kTarget, "host discovered",
                    {{"name", found->service.name}, {"endpoint", found->service.target()},
                     {"addresses", address_list(found->service)}});
    } else if (const auto* updated = std::get_if<bonjour_discovery::Updated>(&change)) {
      logging::debug(kTarget, "host updated",
                     {{"name", updated->service.name}, {"endpoint", updated->service.target()},
                      {"addresses", address_list(updated->service)}});
    } else {
      logging::info(kTarget, "host gone", {{"instance", std::get<bonjour_discovery::Gone>(change).instance}});
    }
  }

  PostToUi post_;
  HostListChange apply_;
};

}  // namespace

std::shared_ptr<bonjour_discovery::DiscoveryListener> apply_discovery_events(PostToUi post_to_ui,
                                                                             HostListChange post_host_list_change) {
  return std::make_shared<DiscoveryEvents>(std::move(post_to_ui), std::move(post_host_list_change));
}

}  // namespace velmarquin::app::sidebar
