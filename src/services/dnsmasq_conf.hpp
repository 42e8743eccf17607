#pragma once
// The dnsmasq configuration generated from ours. Every value in it has been
// validated to a strict character set (addresses, DNS names, MACs,
// interface names), so no value can end a line or add an option.
#include <string>
#include <vector>

#include "services/model.hpp"

namespace corvane::services {

// Files of ours that the generated configuration names.
struct DnsmasqFiles {
  std::string leaseFile;
  std::string pidFile;
  std::string resolvConf;  // read for upstream servers when none are configured
};

// The interfaces dnsmasq listens on: those with DHCP on, and every listed
// one while DNS is on.
std::vector<std::string> servingInterfaces(const Config& c);

// Whether there is anything for dnsmasq to do: some interface serves.
bool needsDnsmasq(const Config& c);

// The whole configuration file. Paths must not hold line breaks.
std::string dnsmasqConfig(const Config& c, const DnsmasqFiles& files);

}  // namespace corvane::services
