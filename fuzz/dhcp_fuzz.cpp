// The DHCP and DNS configuration decoder and validator, the dnsmasq text
// made from what they accept, and the lease-file parser. Whatever the
// input: no crash; an accepted configuration encodes to a text that decodes
// to the same configuration; and its dnsmasq lines are plain "key" or
// "key=value" lines with no white space or control character in a value,
// so no input can add an option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/dnsmasq_conf.hpp"
#include "services/leases.hpp"
#include "services/model.hpp"

using namespace corvane::services;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool plainLine(std::string_view line) {
  if (line.starts_with("# ")) return true;
  const auto eq = line.find('=');
  const std::string_view key = line.substr(0, eq);
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  if (eq == std::string_view::npos) return true;
  for (char c : line.substr(eq + 1))
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') return false;
  return true;
}

const std::vector<Link> kLinks = {
    {"lan0", {{*parseV4("192.168.1.1"), 24}}},
    {"r0", {{*parseV4("10.0.0.1"), 8}, {*parseV4("172.16.0.1"), 30}}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto c = decodeConfig(text)) {
    (void)validateAgainst(*c, kLinks);
    const std::string again = encodeConfig(*c);
    auto d = decodeConfig(again);
    check(d.has_value());
    check(encodeConfig(*d) == again);
    const std::string conf = dnsmasqConfig(*c, DnsmasqFiles{"/run/l", "/run/p", "/etc/resolv.conf"});
    std::size_t start = 0;
    while (start < conf.size()) {
      const auto nl = conf.find('\n', start);
      check(nl != std::string::npos);
      check(plainLine(std::string_view(conf).substr(start, nl - start)));
      start = nl + 1;
    }
  }
  if (auto c = decodeDhcp(text)) {
    (void)validateAgainst(*c, kLinks);
    check(decodeDhcp(encodeDhcp(*c)).has_value());
  }
  if (auto c = decodeDns(text)) check(decodeDns(encodeDns(*c)).has_value());

  LeaseFile leases = parseLeases(text);
  markStatic(leases.leases, std::vector<StaticLease>{{"52:54:00:00:00:01", *parseV4("192.168.1.5"), "a"}});
  return 0;
}
