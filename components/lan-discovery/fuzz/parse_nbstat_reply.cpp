// Any datagram on the NetBIOS port: the reply reader must stay inside it and keep its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lan_discovery/nbstat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = lan_discovery::parse_nbstat_reply(std::span(data, size));
  if (reply && (reply->name.empty() || reply->name.size() > 4 * lan_discovery::kNbstatNameLimit)) std::abort();
  return 0;
}
