#include "network/manager.hpp"

#include <fmt/format.h>
#include <linux/if.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_map>

#include "common/ip.hpp"
#include "common/quote.hpp"
#include "network/host.hpp"

namespace corvane::network {
namespace {

constexpr std::int64_t kMinMTU = 68;
constexpr std::int64_t kMaxMTU = 65535;
constexpr std::int64_t kMinVlanID = 1;
constexpr std::int64_t kMaxVlanID = 4094;
// A parent that reports MTU 0 gets the Ethernet default for its VLAN.
constexpr std::uint32_t kDefaultMTU = 1500;

// Unicode white space as Go's unicode.IsSpace sees it, as UTF-8 sequences.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimUnicodeSpace(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (isAsciiSpace(s.front())) {
      s.remove_prefix(1);
      again = true;
      continue;
    }
    for (auto sp : kWideSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (isAsciiSpace(s.back())) {
      s.remove_suffix(1);
      again = true;
      continue;
    }
    for (auto sp : kWideSpaces) {
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

Error invalidMTU(std::int64_t mtu) { return Error{fmt::format("invalid MTU size: {}", mtu), 0}; }

// The kernel names a link in at most 15 bytes (IFNAMSIZ less its zero byte)
// and refuses a longer name or address label as out of range.
constexpr std::size_t kMaxNameBytes = 15;

// The likely cause of a refusal that every change can meet; empty when none.
std::string commonHint(int code) {
  if (code == EPERM || code == EACCES) return "changing links needs the CAP_NET_ADMIN capability";
  return {};
}

std::string tooLongHint(std::string_view what, std::string_view name) {
  return fmt::format("{} is at most {} bytes long, {} has {}", what, kMaxNameBytes, goQuote(name), name.size());
}

// A kernel refusal as the operator reads it: the kernel's words first, then
// what was being done and, when one cause is likely, the hint.
Error refused(const Error& e, std::string_view doing, std::string hint = {}) {
  if (hint.empty()) hint = commonHint(e.code);
  std::string text = e.message + " (" + std::string(doing);
  if (!hint.empty()) text += "; " + hint;
  text += ")";
  return Error{std::move(text), e.code};
}

// A step of a VLAN's creation or deletion refused by the kernel: the step's
// own words and the kernel's, then the hint when there is one.
Error stepFailed(std::string_view step, const Error& e, std::string hint = {}) {
  if (hint.empty()) hint = commonHint(e.code);
  Error out = wrap(step, e);
  if (!hint.empty()) out.message += " (" + hint + ")";
  return out;
}

// An address label over the kernel's limit.
std::string labelHint(const Error& e, const CidrAddress& a) {
  return e.code == ERANGE && a.label.size() > kMaxNameBytes ? tooLongHint("an address label", a.label) : std::string();
}

// An address added to or removed from a link and refused ("adding A to L");
// the hint for code, the one refusal whose cause is plain, goes first.
Error addressRefused(const Error& e, const CidrAddress& a, std::string_view verb, std::string_view preposition,
                     std::string_view link, int code, std::string_view hint) {
  const std::string doing = fmt::format("{} {} {} {}", verb, formatPrefix(a.addr, a.prefixLen), preposition, link);
  return refused(e, doing, e.code == code ? std::string(hint) : labelHint(e, a));
}

// The point-to-point address of the link whose local address is a's, as
// the inventory shows it (full length) or with its peer's prefix length.
std::optional<netlink::Address> peerAddressOf(netlink::Client& nl, std::int32_t index, const CidrAddress& a) {
  auto all = nl.dumpAddresses();
  if (!all) return std::nullopt;  // the plain request then reports what the kernel says
  for (netlink::Address& d : *all) {
    if (d.index != index || !d.peer || d.local.size != a.addr.size ||
        !std::equal(d.local.bytes.begin(), d.local.bytes.begin() + d.local.size, a.addr.bytes.begin()))
      continue;
    if (shownPrefixLen(d) == a.prefixLen || d.prefixLen == a.prefixLen) return std::move(d);
  }
  return std::nullopt;
}

}  // namespace

Manager::Manager(MetadataManager& mm) : metadata_(mm) {}

struct Manager::Build {
  std::uint64_t changes = 0;      // ours when it began
  std::uint64_t metaChanges = 0;  // the metadata store's when it began
  std::optional<Result<SharedInventory>> result;  // set when done
};

Result<SharedInventory> Manager::Inventory() {
  std::unique_lock lock(shareMu_);
  const std::uint64_t changes = changes_.load();
  const std::uint64_t metaChanges = metadata_.generation();
  if (building_ && building_->changes == changes && building_->metaChanges == metaChanges) {
    const std::shared_ptr<Build> build = building_;
    shareCv_.wait(lock, [&] { return build->result.has_value(); });
    return *build->result;
  }
  auto build = std::make_shared<Build>();
  build->changes = changes;
  build->metaChanges = metaChanges;
  building_ = build;
  lock.unlock();

  // Waiters must be released however the build ends, a throw included.
  auto finish = [&](Result<SharedInventory> r) {
    std::lock_guard relock(shareMu_);
    build->result = std::move(r);
    if (building_ == build) building_.reset();
    shareCv_.notify_all();
  };
  try {
    auto r = buildInventory();
    finish(r);
    return r;
  } catch (...) {
    finish(fail("failed to list links: out of memory"));
    throw;
  }
}

Result<std::optional<std::vector<InterfaceInfo>>> Manager::ListInterfaces() {
  auto inv = Inventory();
  if (!inv) return std::unexpected(inv.error());
  return **inv;
}

Result<SharedInventory> Manager::buildInventory() {
  ++built_;
  // One link dump and one address dump for the whole host, the addresses
  // grouped by link. A failed address dump leaves every link without
  // addresses, as a failed listing should.
  HostSnapshot host = ReadHost(nl_, {kHostLinks | kHostAddresses});
  if (const auto* f = host.failed("links")) return std::unexpected(wrap("failed to list links", f->error));
  const auto* links = &host.links;
  std::unordered_map<std::int32_t, std::vector<netlink::Address>> addrsByIndex;
  for (auto& a : host.addresses) addrsByIndex[a.index].push_back(std::move(a));
  std::unordered_map<std::int32_t, const std::string*> nameByIndex;
  nameByIndex.reserve(links->size());
  for (const auto& link : *links) nameByIndex.emplace(link.index, &link.name);

  if (links->empty()) return std::make_shared<const std::optional<std::vector<InterfaceInfo>>>();
  std::vector<InterfaceInfo> out;
  out.reserve(links->size());

  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& link : *links) {
    const std::string* parentName = nullptr;
    if (auto it = nameByIndex.find(link.parentIndex); it != nameByIndex.end()) parentName = it->second;
    std::span<const netlink::Address> addrs;
    if (auto it = addrsByIndex.find(link.index); it != addrsByIndex.end()) addrs = it->second;
    const prevStat* prev = nullptr;
    auto sampleIt = prevStats_.find(link.name);
    if (sampleIt != prevStats_.end()) prev = &sampleIt->second;

    RecordResult r = buildRecord(link, addrs, parentName, metadata_.Get(link.name), prev, now);
    if (r.sample) {
      if (sampleIt != prevStats_.end()) {
        sampleIt->second = std::move(*r.sample);
      } else {
        prevStats_.emplace(link.name, std::move(*r.sample));
      }
    }
    out.push_back(std::move(r.info));
  }
  addMemberships(out, *links);
  return std::make_shared<const std::optional<std::vector<InterfaceInfo>>>(std::move(out));
}

Result<InterfaceInfo> Manager::GetInterface(std::string_view name) {
  auto inv = Inventory();
  if (!inv) return std::unexpected(inv.error());
  if (const auto& list = **inv) {
    for (const auto& info : *list) {
      if (info.Name == name) return info;
    }
  }
  return fail(fmt::format("interface {} not found", name));
}

bool Manager::TakesManagedMark(std::string_view name) {
  auto link = nl_.linkByName(name);
  return link && !isVlan(*link) && (link->flags & IFF_LOOPBACK) == 0;
}

Result<void> Manager::SetInterfaceState(std::string_view name, bool up) {
  const ChangeScope scope{*this};
  auto link = nl_.linkByName(name);
  if (!link) return std::unexpected(wrap("link not found", link.error()));
  if (auto r = nl_.setLinkUp(link->index, up); !r)
    return std::unexpected(refused(r.error(), fmt::format("setting {} {}", name, up ? "up" : "down")));
  return {};
}

Result<void> Manager::SetInterfaceMTU(std::string_view name, std::int64_t mtu) {
  const ChangeScope scope{*this};
  if (mtu < kMinMTU || mtu > kMaxMTU) return std::unexpected(invalidMTU(mtu));
  auto link = nl_.linkByName(name);
  if (!link) return std::unexpected(wrap("link not found", link.error()));
  if (auto r = nl_.setLinkMTU(link->index, static_cast<std::uint32_t>(mtu)); !r) {
    std::string hint;
    if (r.error().code == EINVAL)
      hint = "the link does not take this MTU: it may be outside what its driver allows, or above its parent's MTU";
    return std::unexpected(refused(r.error(), fmt::format("setting the MTU of {} to {}", name, mtu), hint));
  }
  return {};
}

Result<void> Manager::AddInterfaceIP(std::string_view name, std::string_view cidr) {
  const ChangeScope scope{*this};
  auto link = nl_.linkByName(name);
  if (!link) return std::unexpected(wrap("link not found", link.error()));
  auto parsed = parseCidr(cidr);
  if (!parsed) return std::unexpected(wrap("invalid IP/CIDR " + goQuote(cidr), parsed.error()));
  if (auto r = nl_.addAddress(link->index, *parsed); !r)
    return std::unexpected(addressRefused(r.error(), *parsed, "adding", "to", name, EEXIST,
                                          "the address is already on the link"));
  return {};
}

Result<void> Manager::DeleteInterfaceIP(std::string_view name, std::string_view cidr) {
  const ChangeScope scope{*this};
  auto link = nl_.linkByName(name);
  if (!link) return std::unexpected(wrap("link not found", link.error()));
  auto parsed = parseCidr(cidr);
  if (!parsed) return std::unexpected(wrap("invalid IP/CIDR " + goQuote(cidr), parsed.error()));
  // A point-to-point address is named by its peer (IFA_ADDRESS) in the
  // kernel, while the inventory shows it by its local address: remove the
  // one the dump holds, as dumped.
  if (auto peerAddress = peerAddressOf(nl_, link->index, *parsed)) {
    if (auto r = nl_.deleteAddressAsDumped(*peerAddress); !r)
      return std::unexpected(addressRefused(r.error(), *parsed, "removing", "from", name, EADDRNOTAVAIL,
                                            "the link does not have this address"));
    return {};
  }
  if (auto r = nl_.deleteAddress(link->index, *parsed); !r)
    return std::unexpected(addressRefused(r.error(), *parsed, "removing", "from", name, EADDRNOTAVAIL,
                                          "the link does not have this address"));
  return {};
}

Result<InterfaceInfo> Manager::CreateVLAN(CreateVLANRequest req) {
  const ChangeScope scope{*this};
  if (req.VlanID < kMinVlanID || req.VlanID > kMaxVlanID) {
    return fail(fmt::format("VLAN ID must be between 1 and 4094, got {}", req.VlanID));
  }
  // The kernel's field has 32 bits: a larger value would wrap into another MTU.
  if (req.MTU > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::unexpected(invalidMTU(req.MTU));

  auto parent = nl_.linkByName(req.ParentName);
  if (!parent) return std::unexpected(wrap("parent interface " + goQuote(req.ParentName) + " not found", parent.error()));

  std::string name = req.Name.empty() ? fmt::format("{}.{}", req.ParentName, req.VlanID) : req.Name;
  if (nl_.linkByName(name)) return fail(fmt::format("interface {} already exists", goQuote(name)));

  std::uint32_t mtu = req.MTU > 0 ? static_cast<std::uint32_t>(req.MTU) : parent->mtu;
  if (mtu == 0) mtu = kDefaultMTU;

  // The address is checked before anything is made, so a malformed one never
  // costs a creation and an undo that might itself fail.
  std::optional<CidrAddress> address;
  if (std::string_view trimmed = trimUnicodeSpace(req.IPAddress); !trimmed.empty()) {
    auto parsed = parseCidr(trimmed);
    if (!parsed) return std::unexpected(wrap("invalid IP address " + goQuote(req.IPAddress), parsed.error()));
    address = std::move(*parsed);
  }

  auto index = nl_.createVLAN(name, parent->index, mtu, static_cast<std::uint16_t>(req.VlanID));
  if (!index) {
    const int code = index.error().code;
    std::string hint;
    if (code == EOPNOTSUPP)
      hint = "802.1Q needs the kernel module 8021q: load it with modprobe 8021q";
    else if ((code == ERANGE || code == EINVAL) && name.size() > kMaxNameBytes)
      hint = tooLongHint("a link name", name);
    return std::unexpected(stepFailed("failed to create VLAN link", index.error(), hint));
  }

  // From here on every failure removes the new link again; a failed undo is
  // not reported over the first failure.
  if (req.AutoUp) {
    if (auto r = nl_.setLinkUp(*index, true); !r) {
      (void)nl_.deleteLink(*index);
      return std::unexpected(stepFailed("failed to set VLAN link UP", r.error()));
    }
  }
  if (address) {
    if (auto r = nl_.addAddress(*index, *address); !r) {
      (void)nl_.deleteLink(*index);
      return std::unexpected(stepFailed("failed to assign IP to VLAN", r.error(), labelHint(r.error(), *address)));
    }
  }

  // The VLAN counts as created even when the metadata file cannot be written.
  (void)metadata_.Set(name, req.Role.empty() ? "VLAN" : req.Role, req.Description);
  changed();  // the record below must show the new link
  return GetInterface(name);
}

Result<void> Manager::DeleteVLAN(std::string_view name) {
  const ChangeScope scope{*this};
  auto link = nl_.linkByName(name);
  if (!link) return std::unexpected(wrap(fmt::format("interface {} not found", name), link.error()));
  if (!deletableAsVlan(*link)) {
    return fail(fmt::format("interface {} is not recognized as a VLAN interface", name));
  }
  if (auto r = nl_.deleteLink(link->index); !r) {
    std::string hint;
    if (r.error().code == EOPNOTSUPP)
      hint = link->kind.empty() ? "the kernel cannot delete a device link"
                                : "the kernel cannot delete a link of kind " + link->kind;
    return std::unexpected(stepFailed("failed to delete link", r.error(), hint));
  }
  (void)metadata_.Delete(name);
  return {};
}

Result<std::optional<std::vector<InterfaceInfo>>> Manager::ListVLANs() {
  auto inv = Inventory();
  if (!inv) return std::unexpected(inv.error());
  std::optional<std::vector<InterfaceInfo>> vlans;
  if (const auto& list = **inv) {
    for (const auto& info : *list) {
      if (!info.IsVLAN) continue;
      if (!vlans) vlans.emplace();
      vlans->push_back(info);
    }
  }
  return vlans;
}

}  // namespace corvane::network
