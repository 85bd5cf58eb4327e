// What opening a host means: a saved host by its id, or an address as typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "connection_store/profile.hpp"

namespace velmarquin::app::sidebar {

struct SavedTarget {
  connection_store::ProfileId id;
  bool operator==(const SavedTarget&) const = default;
};
// An address read once from the text it was given as; every later step takes these fields.
struct HostAddress {
  connection_store::Protocol protocol = connection_store::Protocol::Vnc;
  std::string host;  // an IPv6 literal without its brackets
  std::uint16_t port = 5900;
  // "host:port", an IPv6 literal in brackets.
  std::string text() const;
  // The same host and port, whatever the protocol: what "the same endpoint" means for tabs.
  bool same_endpoint(const HostAddress& other) const { return host == other.host && port == other.port; }
  bool operator==(const HostAddress&) const = default;
};

struct AddressTarget {
  HostAddress address;
  std::optional<std::string> name;
  bool operator==(const AddressTarget&) const = default;
};
using HostTarget = std::variant<SavedTarget, AddressTarget>;

}  // namespace velmarquin::app::sidebar
