#include "bonjour_discovery/dnssd.hpp"

#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "bonjour_discovery/avahi_calls.hpp"
#include "bonjour_discovery/event_queue.hpp"
#include "bonjour_discovery/text.hpp"
#include "logging/log.hpp"

namespace bonjour_discovery::dnssd {

namespace {
constexpr std::string_view kTarget = "bonjour_discovery::dnssd";
constexpr const char* kServiceType = "_rfb._tcp";
constexpr const char* kDomain = "local";
}  // namespace

const AvahiCalls& AvahiCalls::system() {
  static const AvahiCalls calls{
      avahi_threaded_poll_new,    avahi_threaded_poll_get,  avahi_threaded_poll_start,  avahi_threaded_poll_stop,
      avahi_threaded_poll_lock,   avahi_threaded_poll_unlock, avahi_threaded_poll_free, avahi_client_new,
      avahi_client_free,          avahi_client_errno,       avahi_service_browser_new,  avahi_service_browser_free,
      avahi_service_resolver_new, avahi_service_resolver_free,
  };
  return calls;
}

// Everything here but the queue and the error slot is touched only under the poll's lock: Avahi
// holds it while it runs a callback, the polling thread takes it for its own calls.
struct BrowseContext {
  using Pair = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;
  struct OpenResolve {
    AvahiServiceResolver* resolver = nullptr;
    bool completed = false;
  };

  const AvahiCalls* calls = nullptr;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  EventQueue events;
  ErrorSlot stored_error;
  bool stopping = false;
  // Avahi reports an instance once per interface and protocol: it is gone with its last pair.
  std::map<std::string, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>> announced;
  std::map<Pair, OpenResolve> resolves;
};

namespace {

// A text from Avahi, decoded leniently and cut at 4,096 characters.
std::string read_text(const char* text) {
  if (text == nullptr) return {};
  return lenient_utf8(std::string_view(text, strnlen(text, kMaxTextCharacters * 4)), kMaxTextCharacters);
}

std::optional<std::string> joined_instance(const char* name, const char* type, const char* domain) {
  if (name == nullptr || type == nullptr || domain == nullptr) return std::nullopt;
  char buffer[AVAHI_DOMAIN_NAME_MAX] = {};
  if (avahi_service_name_join(buffer, sizeof buffer, name, type, domain) < 0) return std::nullopt;
  return read_text(buffer);
}

void record_failure(BrowseContext& context, int status) {
  logging::warn(kTarget, "the system could not browse for screen sharing services",
                {{"status", status}, {"error", avahi_strerror(status)}});
  context.stored_error.store(fmt::format("the system could not browse for screen sharing services: error {}", status));
  // The poll waits long while nothing arrives; the failure is reported at once.
  context.events.wake();
}

void start_resolve(BrowseContext& context, AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                   const char* type, const char* domain, const std::string& instance) {
  BrowseContext::Pair key{interface, protocol, instance};
  if (context.stopping || context.resolves.size() >= kMaxOpenResolves || context.resolves.contains(key)) return;
  AvahiServiceResolver* resolver =
      context.calls->resolver_new(context.client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                  static_cast<AvahiLookupFlags>(0), resolve_callback, &context);
  if (resolver == nullptr) {
    logging::warn(kTarget, "the system could not start resolving a service",
                  {{"instance", instance}, {"status", context.calls->client_errno(context.client)}});
    return;
  }
  context.resolves.emplace(std::move(key), BrowseContext::OpenResolve{resolver, false});
}

DiscoveredAddress address_of(const AvahiAddress& address, AvahiIfIndex interface) {
  if (address.proto == AVAHI_PROTO_INET) {
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &address.data.ipv4.address, 4);
    return DiscoveredAddress::v4(octets);
  }
  std::array<std::uint8_t, 16> octets{};
  std::memcpy(octets.data(), address.data.ipv6.address, 16);
  auto v6 = DiscoveredAddress::v6(octets);
  if (v6.is_ipv6_link_local() && interface > 0) v6.scope_id = static_cast<std::uint32_t>(interface);
  return v6;
}

std::map<std::string, std::string> txt_of(AvahiStringList* list) {
  // Avahi keeps the record's strings last first: walk them back so that a later key wins.
  std::vector<AvahiStringList*> items;
  for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) items.push_back(item);
  std::map<std::string, std::string> txt;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    char* key = nullptr;
    char* value = nullptr;
    std::size_t size = 0;
    if (avahi_string_list_get_pair(*it, &key, &value, &size) != 0) continue;
    if (key != nullptr && value != nullptr) {
      txt.insert_or_assign(read_text(key), lenient_utf8(std::string_view(value, size), kMaxTextCharacters));
    }
    avahi_free(key);
    avahi_free(value);
  }
  return txt;
}

}  // namespace

void client_callback(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto* context = static_cast<BrowseContext*>(userdata);
  if (context == nullptr || context->stopping || state != AVAHI_CLIENT_FAILURE) return;
  record_failure(*context, context->calls->client_errno(client));
}

void browse_callback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                     const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
  auto* context = static_cast<BrowseContext*>(userdata);
  if (context == nullptr || context->stopping) return;
  if (event == AVAHI_BROWSER_FAILURE) {
    record_failure(*context, context->calls->client_errno(context->client));
    return;
  }
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  const auto instance = joined_instance(name, type, domain);
  if (!instance) return;
  const std::pair pair{interface, protocol};
  logging::debug(kTarget, event == AVAHI_BROWSER_NEW ? "service announced" : "service withdrawn",
                 {{"instance", *instance}, {"interface", interface}, {"protocol", protocol}});
  if (event == AVAHI_BROWSER_REMOVE) {
    const auto found = context->announced.find(*instance);
    if (found == context->announced.end()) return;
    found->second.erase(pair);
    if (!found->second.empty()) return;
    context->announced.erase(found);
    context->events.push(Removed{*instance});
    return;
  }
  auto found = context->announced.find(*instance);
  if (found == context->announced.end()) {
    if (context->announced.size() >= kMaxAnnouncedInstances) return;
    found = context->announced.emplace(*instance, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>{}).first;
  }
  found->second.insert(pair);
  start_resolve(*context, interface, protocol, name, type, domain, *instance);
}

void resolve_callback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                      const char* name, const char* type, const char* domain, const char* host_name,
                      const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                      void* userdata) {
  auto* context = static_cast<BrowseContext*>(userdata);
  if (context == nullptr) return;
  std::string requested;
  for (auto& [key, open] : context->resolves) {
    if (open.resolver == resolver) {
      open.completed = true;
      requested = std::get<2>(key);
    }
  }
  if (context->stopping) return;
  if (event != AVAHI_RESOLVER_FOUND) {
    logging::debug(kTarget, "service did not resolve",
                   {{"instance", requested}, {"status", context->calls->client_errno(context->client)}});
    return;
  }
  const auto instance = joined_instance(name, type, domain);
  if (port == 0 || !instance) return;
  ResolvedService service;
  service.instance = *instance;
  service.name = display_name(*instance);
  service.host = read_text(host_name);
  if (interface > 0) service.interface_index = static_cast<std::uint32_t>(interface);
  if (address != nullptr) service.addresses.push_back(address_of(*address, interface));
  service.txt = txt_of(txt);
  service.port = port;
  service.rdp = false;
  logging::debug(kTarget, "service resolved",
                 {{"instance", service.instance}, {"host", service.host}, {"port", port},
                  {"addresses", service.addresses.size()}});
  context->events.push(Resolved{std::move(service)});
}

std::string display_name(std::string_view instance) {
  const std::string suffix = fmt::format(".{}", kServiceType);
  if (const auto at = instance.find(suffix); at != std::string_view::npos) instance = instance.substr(0, at);
  std::string bytes;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    if (instance[i] != '\\') {
      bytes += instance[i];
      continue;
    }
    const auto digit = [&](std::size_t k) { return k < instance.size() && instance[k] >= '0' && instance[k] <= '9'; };
    if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      const int value = (instance[i + 1] - '0') * 100 + (instance[i + 2] - '0') * 10 + (instance[i + 3] - '0');
      if (value <= 255) {
        bytes += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    if (i + 1 < instance.size()) bytes += instance[++i];
  }
  return lenient_utf8(bytes, bytes.size());
}

DnsSdBackend::DnsSdBackend(std::unique_ptr<BrowseContext> context) : context_(std::move(context)) {}

DnsSdBackend::~DnsSdBackend() { stop(); }

std::expected<std::optional<DiscoveryEvent>, DiscoveryError> DnsSdBackend::poll_event(std::chrono::milliseconds timeout) {
  if (stopped_) return std::unexpected(DiscoveryError::stopped());
  BrowseContext& context = *context_;
  context.calls->poll_lock(context.poll);
  for (auto it = context.resolves.begin(); it != context.resolves.end();) {
    if (!it->second.completed) {
      ++it;
      continue;
    }
    context.calls->resolver_free(it->second.resolver);
    it = context.resolves.erase(it);
  }
  context.calls->poll_unlock(context.poll);

  std::optional<DiscoveryEvent> event;
  switch (context.events.pop_for(timeout, event)) {
    case EventQueue::Wait::Item:
      return event;
    case EventQueue::Wait::Closed:
      return std::unexpected(DiscoveryError::stopped());
    case EventQueue::Wait::TimedOut:
      break;
  }
  if (auto text = context.stored_error.take()) return std::unexpected(DiscoveryError::failure(std::move(*text)));
  return std::optional<DiscoveryEvent>{};
}

void DnsSdBackend::wake() { context_->events.wake(); }

void DnsSdBackend::stop() {
  if (stopped_) return;
  stopped_ = true;
  BrowseContext& context = *context_;
  context.calls->poll_lock(context.poll);
  context.stopping = true;
  const std::size_t open = context.resolves.size();
  for (auto& [key, entry] : context.resolves) context.calls->resolver_free(entry.resolver);
  context.resolves.clear();
  if (context.browser != nullptr) context.calls->browser_free(context.browser);
  context.browser = nullptr;
  context.calls->poll_unlock(context.poll);
  if (open > 0) logging::debug(kTarget, "cancelling open resolves", {{"resolves", open}});
  // Joins Avahi's thread: no callback runs after this.
  context.calls->poll_stop(context.poll);
  context.calls->client_free(context.client);
  context.calls->poll_free(context.poll);
  context.client = nullptr;
  context.poll = nullptr;
  context.events.close_sender();
}

std::expected<std::unique_ptr<DnsSdBackend>, DiscoveryError> browse_with(const AvahiCalls& calls) {
  auto context = std::make_unique<BrowseContext>();
  context->calls = &calls;
  auto fail = [&](int status) {
    logging::warn(kTarget, "the system could not browse for screen sharing services",
                  {{"status", status}, {"error", avahi_strerror(status)}});
    if (context->browser != nullptr) calls.browser_free(context->browser);
    if (context->client != nullptr) calls.client_free(context->client);
    if (context->poll != nullptr) calls.poll_free(context->poll);
    return std::unexpected(DiscoveryError::start_failed(fmt::format("the Avahi browse failed with status {}", status)));
  };
  context->poll = calls.poll_new();
  if (context->poll == nullptr) return fail(AVAHI_ERR_NO_MEMORY);
  int error = 0;
  context->client = calls.client_new(calls.poll_get(context->poll), static_cast<AvahiClientFlags>(0), client_callback,
                                     context.get(), &error);
  if (context->client == nullptr) return fail(error);
  context->browser = calls.browser_new(context->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, kDomain,
                                       static_cast<AvahiLookupFlags>(0), browse_callback, context.get());
  if (context->browser == nullptr) return fail(calls.client_errno(context->client));
  if (calls.poll_start(context->poll) < 0) return fail(AVAHI_ERR_FAILURE);
  logging::info(kTarget, "browsing with Avahi", {{"service_type", kServiceType}, {"domain", kDomain}});
  return std::make_unique<DnsSdBackend>(std::move(context));
}

std::expected<std::unique_ptr<DnsSdBackend>, DiscoveryError> browse() { return browse_with(AvahiCalls::system()); }

}  // namespace bonjour_discovery::dnssd
