// The Avahi client calls the browse makes, as a table that tests replace. Avahi's pure helpers
// (name joining, string lists, error texts) are called directly.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>

namespace bonjour_discovery::dnssd {

struct AvahiCalls {
  AvahiThreadedPoll* (*poll_new)();
  const AvahiPoll* (*poll_get)(AvahiThreadedPoll*);
  int (*poll_start)(AvahiThreadedPoll*);
  int (*poll_stop)(AvahiThreadedPoll*);
  void (*poll_lock)(AvahiThreadedPoll*);
  void (*poll_unlock)(AvahiThreadedPoll*);
  void (*poll_free)(AvahiThreadedPoll*);
  AvahiClient* (*client_new)(const AvahiPoll*, AvahiClientFlags, AvahiClientCallback, void*, int*);
  void (*client_free)(AvahiClient*);
  int (*client_errno)(AvahiClient*);
  AvahiServiceBrowser* (*browser_new)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                      AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
  int (*browser_free)(AvahiServiceBrowser*);
  AvahiServiceResolver* (*resolver_new)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                        const char*, AvahiProtocol, AvahiLookupFlags, AvahiServiceResolverCallback,
                                        void*);
  int (*resolver_free)(AvahiServiceResolver*);

  static const AvahiCalls& system();
};

// Avahi's callbacks; public so that a test can play Avahi's part.
void client_callback(AvahiClient* client, AvahiClientState state, void* userdata);
void browse_callback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                     AvahiLookupResultFlags flags, void* userdata);
void resolve_callback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                      const char* host_name, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                      AvahiLookupResultFlags flags, void* userdata);

}  // namespace bonjour_discovery::dnssd
