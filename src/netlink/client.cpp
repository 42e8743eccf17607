#include "netlink/client.hpp"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "netlink/requests.hpp"

namespace corvane::netlink {
namespace {

// Names longer than 15 bytes are looked up as alternative names, which the
// kernel caps at ALTIFNAMSIZ (128) bytes with the terminating zero.
constexpr std::size_t kMaxIfNameLen = IFNAMSIZ - 1;
constexpr std::size_t kMaxAltNameLen = 127;

// Attributes of one level, indexed by type. Types above max come from a newer
// kernel and are skipped; a known type of the wrong shape fails the message.
template <std::size_t Max>
struct AttrTable {
  std::array<const nlattr*, Max + 1> at{};
  bool (*valid)(const nlattr*) = nullptr;
};

template <std::size_t Max>
int collectAttr(const nlattr* attr, void* data) {
  auto* table = static_cast<AttrTable<Max>*>(data);
  std::uint16_t type = mnl_attr_get_type(attr);
  if (type > Max) return MNL_CB_OK;
  if (table->valid != nullptr && !table->valid(attr)) return MNL_CB_ERROR;
  table->at[type] = attr;
  return MNL_CB_OK;
}

template <std::size_t Max>
bool parseAttrs(const nlmsghdr& nlh, std::size_t offset, AttrTable<Max>& table) {
  return mnl_attr_parse(&nlh, static_cast<unsigned>(offset), collectAttr<Max>, &table) >= MNL_CB_STOP;
}

template <std::size_t Max>
bool parseNested(const nlattr* nest, AttrTable<Max>& table) {
  return mnl_attr_parse_nested(nest, collectAttr<Max>, &table) >= MNL_CB_STOP;
}

bool isType(const nlattr* a, mnl_attr_data_type type) { return mnl_attr_validate(a, type) >= 0; }

// Kernel strings may carry their terminating zero; take the text before it.
std::string attrString(const nlattr* a) {
  const char* p = static_cast<const char*>(mnl_attr_get_payload(a));
  std::size_t len = mnl_attr_get_payload_len(a);
  return std::string(p, strnlen(p, len));
}

std::vector<std::uint8_t> attrBytes(const nlattr* a) {
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return std::vector<std::uint8_t>(p, p + mnl_attr_get_payload_len(a));
}

// The first eight counters of rtnl_link_stats64 and rtnl_link_stats share
// their order: rx/tx packets, rx/tx bytes, rx/tx errors, rx/tx dropped.
constexpr std::size_t kStatsCounters = 8;

template <class Counter>
LinkStats readStats(const nlattr* a) {
  std::array<Counter, kStatsCounters> c{};
  std::memcpy(c.data(), mnl_attr_get_payload(a), sizeof c);
  return LinkStats{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
}

bool validLinkAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_IFNAME:
      return isType(a, MNL_TYPE_STRING);
    case IFLA_MTU:
    case IFLA_LINK:
      return isType(a, MNL_TYPE_U32);
    case IFLA_OPERSTATE:
      return isType(a, MNL_TYPE_U8);
    case IFLA_STATS64:
      return mnl_attr_get_payload_len(a) >= kStatsCounters * sizeof(std::uint64_t);
    case IFLA_STATS:
      return mnl_attr_get_payload_len(a) >= kStatsCounters * sizeof(std::uint32_t);
    case IFLA_LINKINFO:
    case IFLA_PROP_LIST:
      return isType(a, MNL_TYPE_NESTED);
    default:
      return true;
  }
}

bool validLinkInfoAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_INFO_KIND:
      return isType(a, MNL_TYPE_STRING);
    case IFLA_INFO_DATA:
      return isType(a, MNL_TYPE_NESTED);
    default:
      return true;
  }
}

bool validVlanAttr(const nlattr* a) {
  return mnl_attr_get_type(a) != IFLA_VLAN_ID || isType(a, MNL_TYPE_U16);
}

// IFLA_PROP_LIST repeats IFLA_ALT_IFNAME, so it cannot go through a table.
int collectAltName(const nlattr* attr, void* data) {
  if (mnl_attr_get_type(attr) != IFLA_ALT_IFNAME) return MNL_CB_OK;
  if (!isType(attr, MNL_TYPE_STRING)) return MNL_CB_ERROR;
  static_cast<std::vector<std::string>*>(data)->push_back(attrString(attr));
  return MNL_CB_OK;
}

Result<void> parseLinkInfo(const nlattr* info, Link& link) {
  AttrTable<IFLA_INFO_MAX> tb;
  tb.valid = validLinkInfoAttr;
  if (!parseNested(info, tb)) return fail("malformed link info", EBADMSG);
  if (tb.at[IFLA_INFO_KIND] != nullptr) link.kind = attrString(tb.at[IFLA_INFO_KIND]);
  const nlattr* data = tb.at[IFLA_INFO_DATA];
  if (data == nullptr) return {};
  const std::string& kind = link.kind;
  if (kind == "vlan") {
    AttrTable<IFLA_VLAN_MAX> vt;
    vt.valid = validVlanAttr;
    if (!parseNested(data, vt)) return fail("malformed vlan data", EBADMSG);
    if (vt.at[IFLA_VLAN_ID] != nullptr) link.vlanId = mnl_attr_get_u16(vt.at[IFLA_VLAN_ID]);
  } else if (kind == "gre" || kind == "gretap" || kind == "ip6gre" || kind == "ip6gretap") {
    AttrTable<IFLA_GRE_MAX> gt;
    if (!parseNested(data, gt)) return fail("malformed gre data", EBADMSG);
    if (gt.at[IFLA_GRE_LOCAL] != nullptr) link.tunnelLocal = attrBytes(gt.at[IFLA_GRE_LOCAL]);
  } else if (kind == "vti" || kind == "vti6") {
    AttrTable<IFLA_VTI_MAX> vt;
    if (!parseNested(data, vt)) return fail("malformed vti data", EBADMSG);
    if (vt.at[IFLA_VTI_LOCAL] != nullptr) link.tunnelLocal = attrBytes(vt.at[IFLA_VTI_LOCAL]);
  }
  return {};
}

bool validAddrAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFA_ADDRESS:
    case IFA_LOCAL: {
      auto len = mnl_attr_get_payload_len(a);
      return len == 4 || len == 16;
    }
    default:
      return true;
  }
}

Result<Socket> openSocket() { return Socket::open(); }

Result<void> runOnce(Request& req, const MessageCallback& onMessage = {}) {
  auto sock = openSocket();
  if (!sock) return std::unexpected(sock.error());
  return sock->run(req, onMessage);
}

Error linkNotFound() { return Error{"Link not found", ENODEV}; }

bool hasName(const Link& link, std::string_view name) {
  return link.name == name || std::ranges::find(link.altNames, name) != link.altNames.end();
}

}  // namespace

Result<Link> parseLink(const nlmsghdr& nlh) {
  if (nlh.nlmsg_len < NLMSG_HDRLEN + sizeof(ifinfomsg)) return fail("malformed link message", EBADMSG);
  const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(&nlh));
  AttrTable<IFLA_MAX> tb;
  tb.valid = validLinkAttr;
  if (!parseAttrs(nlh, sizeof(ifinfomsg), tb)) return fail("malformed link message", EBADMSG);

  Link link;
  link.index = ifi->ifi_index;
  link.flags = ifi->ifi_flags;
  link.operState = IF_OPER_UNKNOWN;
  if (tb.at[IFLA_IFNAME] != nullptr) link.name = attrString(tb.at[IFLA_IFNAME]);
  if (tb.at[IFLA_MTU] != nullptr) link.mtu = mnl_attr_get_u32(tb.at[IFLA_MTU]);
  if (tb.at[IFLA_ADDRESS] != nullptr) link.hwAddress = attrBytes(tb.at[IFLA_ADDRESS]);
  if (tb.at[IFLA_LINK] != nullptr) link.parentIndex = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[IFLA_LINK]));
  link.parentElsewhere = tb.at[IFLA_LINK_NETNSID] != nullptr;
  if (tb.at[IFLA_OPERSTATE] != nullptr) link.operState = mnl_attr_get_u8(tb.at[IFLA_OPERSTATE]);
  if (tb.at[IFLA_STATS64] != nullptr) {
    link.stats = readStats<std::uint64_t>(tb.at[IFLA_STATS64]);
  } else if (tb.at[IFLA_STATS] != nullptr) {
    link.stats = readStats<std::uint32_t>(tb.at[IFLA_STATS]);
  }
  if (tb.at[IFLA_PROP_LIST] != nullptr &&
      mnl_attr_parse_nested(tb.at[IFLA_PROP_LIST], collectAltName, &link.altNames) < MNL_CB_STOP) {
    return fail("malformed link property list", EBADMSG);
  }
  if (tb.at[IFLA_LINKINFO] != nullptr) {
    if (auto r = parseLinkInfo(tb.at[IFLA_LINKINFO], link); !r) return std::unexpected(r.error());
  }
  return link;
}

Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh) {
  if (nlh.nlmsg_len < NLMSG_HDRLEN + sizeof(ifaddrmsg)) return fail("malformed address message", EBADMSG);
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(&nlh));
  AttrTable<IFA_MAX> tb;
  tb.valid = validAddrAttr;
  if (!parseAttrs(nlh, sizeof(ifaddrmsg), tb)) return fail("malformed address message", EBADMSG);

  auto ipOf = [](const nlattr* a) {
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
    return *IpAddress::fromBytes({p, mnl_attr_get_payload_len(a)});
  };
  const nlattr* address = tb.at[IFA_ADDRESS];
  const nlattr* local = tb.at[IFA_LOCAL];
  Address out;
  out.index = static_cast<std::int32_t>(ifa->ifa_index);
  if (local != nullptr) {
    IpAddress l = ipOf(local);
    // IFA_ADDRESS is the peer of an IPv4 point-to-point address (and of any
    // IPv6 address that carries IFA_LOCAL); the link's own address is local.
    if (ifa->ifa_family == AF_INET && address != nullptr) {
      IpAddress a = ipOf(address);
      if (a.size == l.size && a.bytes == l.bytes) {
        out.addr = a;
        out.prefixLen = ifa->ifa_prefixlen;
        return out;
      }
    }
    out.addr = l;
    out.prefixLen = l.size * 8;
    return out;
  }
  if (address == nullptr) return std::optional<Address>{};
  out.addr = ipOf(address);
  out.prefixLen = ifa->ifa_prefixlen;
  return out;
}

Request buildLinkDump() {
  Request req(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_EXT_MASK, RTEXT_FILTER_VF);
  return req;
}

Request buildAddressDump() {
  Request req(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<ifaddrmsg>()->ifa_family = AF_UNSPEC;
  return req;
}

Request buildLinkGet(std::string_view name) {
  Request req(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_EXT_MASK, RTEXT_FILTER_VF);
  req.putStringZ(name.size() > kMaxIfNameLen ? IFLA_ALT_IFNAME : IFLA_IFNAME, name);
  return req;
}

Request buildSetLinkUp(std::int32_t index, bool up) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = up ? IFF_UP : 0;
  return req;
}

Request buildSetLinkMTU(std::int32_t index, std::uint32_t mtu) {
  Request req(RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  req.putU32(IFLA_MTU, mtu);
  return req;
}

Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr) {
  Request req(add ? RTM_NEWADDR : RTM_DELADDR,
              add ? NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE : NLM_F_REQUEST | NLM_F_ACK);
  const bool v4 = cidr.addr.isV4();
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = v4 ? AF_INET : AF_INET6;
  ifa->ifa_prefixlen = static_cast<std::uint8_t>(cidr.prefixLen);
  ifa->ifa_index = static_cast<std::uint32_t>(index);
  if (v4) {
    auto bytes = cidr.addr.v4();
    req.putBytes(IFA_LOCAL, bytes);
    req.putBytes(IFA_ADDRESS, bytes);
    // /31 and /32 have no broadcast address (RFC 3021).
    if (cidr.prefixLen <= 30) {
      std::uint32_t host = cidr.prefixLen == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> cidr.prefixLen);
      for (int i = 0; i < 4; ++i) bytes[3 - i] |= static_cast<std::uint8_t>(host >> (8 * i));
      req.putBytes(IFA_BROADCAST, bytes);
    }
    if (!cidr.label.empty()) req.putStringZ(IFA_LABEL, cidr.label);
  } else {
    std::span<const std::uint8_t> bytes(cidr.addr.bytes.data(), 16);
    req.putBytes(IFA_LOCAL, bytes);
    req.putBytes(IFA_ADDRESS, bytes);
  }
  return req;
}

Request buildCreateVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu, std::uint16_t vlanId) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_LINK, static_cast<std::uint32_t>(parentIndex));
  req.putStringZ(IFLA_IFNAME, name);
  req.putU32(IFLA_MTU, mtu);
  req.putU32(IFLA_TXQLEN, 0);
  nlattr* info = req.nestStart(IFLA_LINKINFO);
  req.putString(IFLA_INFO_KIND, "vlan");
  nlattr* data = req.nestStart(IFLA_INFO_DATA);
  req.putU16(IFLA_VLAN_ID, vlanId);
  req.nestEnd(data);
  req.nestEnd(info);
  return req;
}

Request buildDeleteLink(std::int32_t index) {
  Request req(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  return req;
}

Request buildDeleteLinkByName(std::string_view name) {
  Request req(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putStringZ(name.size() > kMaxIfNameLen ? IFLA_ALT_IFNAME : IFLA_IFNAME, name);
  return req;
}

Result<std::vector<Link>> Client::dumpLinks() {
  Request req = buildLinkDump();
  std::vector<Link> links;
  auto r = runDump(
      req,
      [&](const nlmsghdr& nlh) -> Result<void> {
        if (nlh.nlmsg_type != RTM_NEWLINK) return {};
        auto link = parseLink(nlh);
        if (!link) return std::unexpected(link.error());
        links.push_back(std::move(*link));
        return {};
      },
      [&] { links.clear(); });
  if (!r) return std::unexpected(r.error());
  return links;
}

Result<std::vector<Address>> Client::dumpAddresses() {
  Request req = buildAddressDump();
  std::vector<Address> addrs;
  auto r = runDump(
      req,
      [&](const nlmsghdr& nlh) -> Result<void> {
        if (nlh.nlmsg_type != RTM_NEWADDR) return {};
        auto addr = parseAddress(nlh);
        if (!addr) return std::unexpected(addr.error());
        if (*addr) addrs.push_back(**addr);
        return {};
      },
      [&] { addrs.clear(); });
  if (!r) return std::unexpected(r.error());
  return addrs;
}

Result<Link> Client::linkByName(std::string_view name) {
  if (!lookupByDump_.load(std::memory_order_relaxed)) {
    // A zero byte would end the name early in the kernel, and no link name
    // is longer than an alternative name may be: neither can match.
    if (name.find('\0') != std::string_view::npos || name.size() > kMaxAltNameLen) {
      return std::unexpected(linkNotFound());
    }
    Request req = buildLinkGet(name);
    std::vector<Link> found;
    auto r = runOnce(req, [&](const nlmsghdr& nlh) -> Result<void> {
      if (nlh.nlmsg_type != RTM_NEWLINK) return {};
      auto link = parseLink(nlh);
      if (!link) return std::unexpected(link.error());
      found.push_back(std::move(*link));
      return {};
    });
    if (r) {
      if (found.empty()) return std::unexpected(linkNotFound());
      if (found.size() > 1) return fail("More than one link found");
      return std::move(found.front());
    }
    if (r.error().code == ENODEV) return std::unexpected(linkNotFound());
    if (r.error().code != EINVAL) return std::unexpected(r.error());
    // This kernel cannot look links up by name: match names from a dump.
    lookupByDump_.store(true, std::memory_order_relaxed);
  }
  auto links = dumpLinks();
  if (!links) return std::unexpected(links.error());
  for (Link& link : *links) {
    if (hasName(link, name)) return std::move(link);
  }
  return fail("Link " + std::string(name) + " not found", ENODEV);
}

Result<void> Client::setLinkUp(std::int32_t index, bool up) {
  Request req = buildSetLinkUp(index, up);
  return runOnce(req);
}

Result<void> Client::setLinkMTU(std::int32_t index, std::uint32_t mtu) {
  Request req = buildSetLinkMTU(index, mtu);
  return runOnce(req);
}

Result<void> Client::addAddress(std::int32_t index, const CidrAddress& cidr) {
  Request req = buildAddressChange(true, index, cidr);
  return runOnce(req);
}

Result<void> Client::deleteAddress(std::int32_t index, const CidrAddress& cidr) {
  Request req = buildAddressChange(false, index, cidr);
  return runOnce(req);
}

Result<std::int32_t> Client::createVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu,
                                        std::uint16_t vlanId) {
  // The kernel would cut the name at a zero byte and make another link.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(errnoError(EINVAL));
  Request req = buildCreateVLAN(name, parentIndex, mtu, vlanId);
  if (auto r = runOnce(req); !r) return std::unexpected(r.error());
  auto link = linkByName(name);
  if (!link) {
    // Without its index the caller could not undo the creation; do it here.
    Request del = buildDeleteLinkByName(name);
    (void)runOnce(del);
    return std::unexpected(link.error());
  }
  return link->index;
}

Result<void> Client::deleteLink(std::int32_t index) {
  Request req = buildDeleteLink(index);
  return runOnce(req);
}

}  // namespace corvane::netlink
