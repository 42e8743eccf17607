// The network manager against the real kernel, inside the test's own network
// namespace (scripts/netns-run): links made with `ip`, results read back with
// `ip -j`.
#include "network/manager.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "netlink/link.hpp"
#include "netlink/socket.hpp"
#include "support/harness.hpp"

namespace corvane::network {
namespace {

using test::ip;
using test::ipJson;
using namespace std::chrono_literals;

// Links live in the kernel and outlast the fixture, so a test has to register what it makes in
// made_. Leftovers would disturb other tests, such as the one that expects no VLAN at its start.
class ManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Failures are ignored on purpose: the test may have deleted the link itself, or it went away
    // together with its parent.
    for (const auto& name : made_) (void)test::runCommand("ip link del dev '" + name + "' 2>/dev/null");
  }

  // Creates a link with `ip link add <name> <spec>`, removed after the test.
  void make(const std::string& name, const std::string& spec) {
    ASSERT_TRUE(ip("link add '" + name + "' " + spec)) << name;
    // Registered only once the link exists. A failed ASSERT above leaves make() alone, and the
    // test goes on without the link.
    made_.push_back(name);
  }
  void makeVeth(const std::string& a, const std::string& b) {
    // Only the first end is registered, because deleting one end of a veth removes the other as
    // well.
    make(a, "type veth peer name '" + b + "'");
  }

  // An error is recorded as a failure and gives an empty list, as does an inventory without a
  // list. The caller's byName() then returns null, and its own ASSERT has to stop the test.
  std::vector<InterfaceInfo> list() {
    auto r = mgr.ListInterfaces();
    EXPECT_TRUE(r) << r.error().message;
    if (!r || !*r) return {};
    return **r;
  }

  // Gives a null value if the link does not exist, which the tests use to prove that a link was
  // deleted.
  static nlohmann::json linkJson(const std::string& name) {
    auto j = ipJson("link show dev '" + name + "'");
    return j.is_array() && !j.empty() ? j[0] : nlohmann::json();
  }

  // The addr_info entries of a link as "local/prefix".
  static std::vector<nlohmann::json> addrInfo(const std::string& name) {
    auto j = ipJson("addr show dev '" + name + "'");
    // A missing link and a link without addresses both give an empty list, so an address not found
    // here says nothing about the link itself.
    if (!j.is_array() || j.empty()) return {};
    return j[0].value("addr_info", std::vector<nlohmann::json>{});
  }

  // The result points into infos, so the vector has to outlive it. Passing a temporary works only
  // where the result is merely tested for null, as the checks for removed addresses do.
  static const nlohmann::json* findAddr(const std::vector<nlohmann::json>& infos, const std::string& local) {
    for (const auto& a : infos) {
      if (a.value("local", "") == local) return &a;
    }
    return nullptr;
  }

  // The order of these members matters: meta takes its path from dir, and mgr is built on meta.
  // Members are constructed in this order and destroyed in reverse.
  test::TempDir dir;
  MetadataManager meta{dir.file("metadata.json")};
  Manager mgr{meta};
  std::vector<std::string> made_;
};

// The id and the MTU are 64 bits wide so that a test can pass values which a cast to 32 bits would
// turn into valid ones. An empty name leaves the choice to the manager, which takes parent and id,
// as in p0.100.
CreateVLANRequest vlanReq(std::string parent, std::int64_t id, std::string name = {}, std::string address = {},
                          std::int64_t mtu = 0) {
  CreateVLANRequest r;
  r.ParentName = std::move(parent);
  r.VlanID = id;
  r.Name = std::move(name);
  r.IPAddress = std::move(address);
  r.MTU = mtu;
  return r;
}

// Points into the list that was passed, so callers keep that list in a variable for as long as
// they use the record.
const InterfaceInfo* byName(const std::vector<InterfaceInfo>& list, std::string_view name) {
  for (const auto& i : list) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

TEST_F(ManagerTest, InventoryRecordsMatchTheKernel) {
  makeVeth("v0", "v1");
  make("br0", "type bridge");
  // A bridge with a VLAN's name and no link x0 beside it: the checks below show which fields come
  // from the kernel and which from the name.
  make("x0.100", "type bridge");
  ASSERT_TRUE(ip("tuntap add dev tun0 mode tun"));
  // Registered by hand, because "ip tuntap" does not fit the command that make() builds.
  made_.push_back("tun0");
  // Both ends have to be up: a veth has a carrier only if its peer is up too, and v0 is expected
  // to be operationally UP.
  ASSERT_TRUE(ip("link set v0 up"));
  ASSERT_TRUE(ip("link set v1 up"));
  ASSERT_TRUE(ip("addr add 10.1.0.1/24 dev v0"));
  // This address has two runs of zeros of equal length, and the usual text form shortens the first
  // one, giving 2001:db8::1:0:0:1. With nodad the kernel skips duplicate address detection, so the
  // address is usable at once.
  ASSERT_TRUE(ip("addr add 2001:db8:0:0:1:0:0:1/64 dev v0 nodad"));
  ASSERT_TRUE(ip("addr add 10.9.0.1 peer 10.9.0.2/32 dev tun0"));
  ASSERT_TRUE(meta.Set("br0", "LAN", "office"));

  auto all = list();
  // The kernel's link order.
  auto kernel = ipJson("link show");
  ASSERT_TRUE(kernel.is_array());
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(all.size(), kernel.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Name, kernel[i]["ifname"].get<std::string>());
    EXPECT_EQ(all[i].Index, kernel[i]["ifindex"].get<int>());
    EXPECT_EQ(all[i].MTU, kernel[i]["mtu"].get<int>());
  }

  const auto* lo = byName(all, "lo");
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->Type, "device");
  // The kernel reports an all-zero hardware address for lo; the inventory shows none.
  EXPECT_EQ(lo->MAC, "");
  EXPECT_EQ(lo->State, "UP");
  // State and OperState are separate: the link is up by its flags, while the loopback driver
  // reports no operational state.
  EXPECT_EQ(lo->OperState, "UNKNOWN");
  // No metadata was stored for lo, so this role is derived from the link itself. v0 below has none
  // stored either and shows an empty one.
  EXPECT_EQ(lo->Role, "LOOPBACK");
  EXPECT_EQ(lo->Flags, (std::vector<std::string>{"up", "loopback", "running"}));
  EXPECT_EQ(lo->IPv4, std::vector<std::string>{"127.0.0.1/8"});
  EXPECT_EQ(lo->IPv6, std::vector<std::string>{"::1/128"});

  const auto* v0 = byName(all, "v0");
  ASSERT_TRUE(v0);
  EXPECT_EQ(v0->Type, "veth");
  EXPECT_EQ(v0->State, "UP");
  EXPECT_EQ(v0->OperState, "UP");
  EXPECT_EQ(v0->MAC, linkJson("v0")["address"].get<std::string>());
  EXPECT_EQ(v0->IPv4, std::vector<std::string>{"10.1.0.1/24"});
  ASSERT_TRUE(v0->IPv6);
  // Only the first address is compared, because the kernel may add a link-local one of its own
  // when the link comes up.
  EXPECT_EQ(v0->IPv6->front(), "2001:db8::1:0:0:1/64");
  EXPECT_EQ(v0->Flags, (std::vector<std::string>{"up", "broadcast", "multicast", "running"}));
  EXPECT_FALSE(v0->IsVLAN);
  EXPECT_EQ(v0->Role, "");

  const auto* br0 = byName(all, "br0");
  ASSERT_TRUE(br0);
  EXPECT_EQ(br0->Type, "bridge");
  EXPECT_EQ(br0->State, "DOWN");
  EXPECT_EQ(br0->OperState, "DOWN");
  // A link without addresses has no list at all, rather than an empty one.
  EXPECT_FALSE(br0->IPv4);
  EXPECT_EQ(br0->Role, "LAN");
  EXPECT_EQ(br0->Description, "office");

  const auto* tun = byName(all, "tun0");
  ASSERT_TRUE(tun);
  EXPECT_EQ(tun->Type, "tuntap");
  EXPECT_EQ(tun->MAC, "");
  // A point-to-point address shows its own (IFA_LOCAL) side with /32.
  EXPECT_EQ(tun->IPv4, std::vector<std::string>{"10.9.0.1/32"});
  // The link was not brought up, so "up" and "running" are both missing.
  EXPECT_EQ(tun->Flags, (std::vector<std::string>{"pointtopoint", "multicast"}));

  const auto* x = byName(all, "x0.100");
  ASSERT_TRUE(x);
  // The type stays what the kernel says, while id 100 and parent x0 are read from the name on
  // either side of the dot. The parent's index is 0 because no link x0 exists. The role follows
  // from the name too, as no metadata was stored.
  EXPECT_EQ(x->Type, "bridge");
  EXPECT_TRUE(x->IsVLAN);
  EXPECT_EQ(x->VlanID, 100);
  EXPECT_EQ(x->ParentName, "x0");
  EXPECT_EQ(x->ParentIndex, 0);
  EXPECT_EQ(x->Role, "VLAN");

  auto one = mgr.GetInterface("x0.100");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Index, x->Index);
  // Names are matched with regard to case, so BR0 must not find br0.
  auto wrongCase = mgr.GetInterface("BR0");
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().message, "interface BR0 not found");
}

// Traffic over the loopback link, sent from this process.
void sendTraffic(int datagrams) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No receiver is needed, since lo counts the packets whether or not a socket takes them. With
  // 200 datagrams this makes 200000 bytes of payload, and the headers lift the counter above that.
  std::string payload(1000, 'x');
  for (int i = 0; i < datagrams; ++i) {
    (void)::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

TEST_F(ManagerTest, RatesAcrossInventories) {
  auto first = list();
  const auto* lo0 = byName(first, "lo");
  ASSERT_TRUE(lo0);
  // A rate needs two samples. The first inventory has none to compare with, and an empty text says
  // so, unlike the "0 B/s" expected at the end.
  EXPECT_EQ(lo0->Rate.RxHuman, "");
  // Leaves a measurable interval between the samples. The traffic is sent at its end, so the
  // second inventory finds it in the counters.
  std::this_thread::sleep_for(200ms);
  sendTraffic(200);
  auto second = list();
  // Polled right after: the same figures, not a drop to zero.
  auto third = list();
  const auto* lo2 = byName(second, "lo");
  const auto* lo3 = byName(third, "lo");
  ASSERT_TRUE(lo2 && lo3);
  // Greater, not equal: the headers of the datagrams are counted as well.
  EXPECT_GT(lo2->Stats.RxBytes, lo0->Stats.RxBytes + 200 * 1000);
  EXPECT_GT(lo2->Rate.RxBytesPerSec, 0);
  EXPECT_GT(lo2->Rate.TxBytesPerSec, 0);
  EXPECT_TRUE(lo2->Rate.RxHuman.ends_with("B/s")) << lo2->Rate.RxHuman;
  EXPECT_EQ(lo3->Rate.RxBytesPerSec, lo2->Rate.RxBytesPerSec);
  EXPECT_EQ(lo3->Rate.RxHuman, lo2->Rate.RxHuman);
  // A quiet interval later: zero bytes per second, as text "0 B/s".
  std::this_thread::sleep_for(200ms);
  // Enough time has passed for a new rate, and nothing was sent meanwhile. Other traffic on lo
  // during this pause would break the check below.
  auto quiet = list();
  const auto* lo4 = byName(quiet, "lo");
  ASSERT_TRUE(lo4);
  EXPECT_EQ(lo4->Rate.RxHuman, "0 B/s");
}

TEST_F(ManagerTest, SetStateAndMTU) {
  make("br1", "type bridge");
  ASSERT_TRUE(mgr.SetInterfaceState("br1", true));
  EXPECT_EQ(linkJson("br1")["flags"][0], "BROADCAST");  // flags listed with UP
  auto flags = linkJson("br1")["flags"].get<std::vector<std::string>>();
  EXPECT_NE(std::ranges::find(flags, "UP"), flags.end());
  ASSERT_TRUE(mgr.SetInterfaceState("br1", false));
  flags = linkJson("br1")["flags"].get<std::vector<std::string>>();
  EXPECT_EQ(std::ranges::find(flags, "UP"), flags.end());

  // The last value is 4294968796, whose low 32 bits are 1500. It is refused only if the range is
  // checked before the number is narrowed.
  for (std::int64_t bad : {std::int64_t{67}, std::int64_t{65536}, std::int64_t{-1}, std::int64_t{4294967296 + 1500}}) {
    // The missing link gets the same message, which shows that the size is checked before the link
    // is looked up.
    for (const char* name : {"br1", "nosuchlink"}) {
      auto r = mgr.SetInterfaceMTU(name, bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "invalid MTU size: " + std::to_string(bad));
    }
  }
  // Both ends of the accepted range, 68 and 65535, and then the usual 1500.
  for (int good : {68, 65535, 1500}) {
    auto r = mgr.SetInterfaceMTU("br1", good);
    ASSERT_TRUE(r) << good << ": " << r.error().message;
    EXPECT_EQ(linkJson("br1")["mtu"], good);
  }
  auto missing = mgr.SetInterfaceMTU("nosuchlink", 1500);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "link not found: Link not found");
  auto missingState = mgr.SetInterfaceState("nosuchlink", true);
  ASSERT_FALSE(missingState);
  EXPECT_EQ(missingState.error().message, "link not found: Link not found");

  // A macvlan may not exceed its parent's MTU: the kernel's refusal first,
  // then what was done and the likely cause.
  make("mvp0", "type bridge");
  // The parent's MTU is the limit that the macvlan on top of it must run into.
  ASSERT_TRUE(ip("link set mvp0 mtu 1500"));
  make("mv0", "link mvp0 type macvlan");
  // 9000 lies within the manager's own range of 68 to 65535, so the request reaches the kernel,
  // whose refusal is what is being tested.
  auto refused = mgr.SetInterfaceMTU("mv0", 9000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid argument (setting the MTU of mv0 to 9000; the link does not take this MTU: it may be outside "
            "what its driver allows, or above its parent's MTU)");
  // The longer message must not cost the error number, which callers can still compare.
  EXPECT_EQ(refused.error().code, EINVAL);
}

// A point-to-point address: the kernel's prefix belongs to the peer's
// network. The one record keeps it for putting the address back; the
// inventory shows the link's own address as a host address.
TEST_F(ManagerTest, PointToPointAddressOneRecordTwoViews) {
  make("br9", "type bridge");
  ASSERT_TRUE(ip("addr add 10.77.0.1 peer 10.77.0.2/24 dev br9"));
  ASSERT_TRUE(ip("-6 addr add 2001:db8:77::1 peer 2001:db8:77::2/64 dev br9 nodad"));

  auto rec = mgr.GetInterface("br9");
  ASSERT_TRUE(rec) << rec.error().message;
  EXPECT_EQ(rec->IPv4, (std::vector<std::string>{"10.77.0.1/32"}));
  ASSERT_TRUE(rec->IPv6);
  // Searched for instead of comparing the whole list, because the link may carry other IPv6
  // addresses.
  EXPECT_NE(std::ranges::find(*rec->IPv6, "2001:db8:77::1/128"), rec->IPv6->end());

  // The snapshot is held in a variable because kept points into its addresses.
  HostSnapshot host = mgr.Host();
  ASSERT_FALSE(host.firstFailure());
  const netlink::Address* kept = nullptr;
  for (const auto& a : host.addresses)
    if (host.nameOf(a.index) == "br9" && a.local.toString() == "10.77.0.1") kept = &a;
  ASSERT_TRUE(kept);
  // The record keeps the kernel's 24 bits, which belong to the peer's network, while the inventory
  // above shows the same address as /32.
  EXPECT_EQ(kept->prefixLen, 24);
  ASSERT_TRUE(kept->peer);
  EXPECT_EQ(kept->peer->toString(), "10.77.0.2");

  // Removed and added back from the record alone, it is what it was.
  const netlink::Address copy = *kept;
  ASSERT_TRUE(mgr.DeleteAddressAsDumped(copy));
  // Checked before adding it back; otherwise an address that was not removed would look like one
  // that was restored.
  EXPECT_FALSE(findAddr(addrInfo("br9"), "10.77.0.1"));
  auto added = mgr.AddAddressAsDumped(copy);
  ASSERT_TRUE(added) << added.error().message;
  auto infos = addrInfo("br9");
  const auto* back = findAddr(infos, "10.77.0.1");
  ASSERT_TRUE(back);
  // In the output of ip, "address" is the peer and "local" is the link's own side.
  EXPECT_EQ((*back)["address"], "10.77.0.2");
  EXPECT_EQ((*back)["prefixlen"], 24);
}

// The console removes an address as the inventory lists it: for a
// point-to-point one that is the local address at full length, which the
// kernel alone would not match against the peer it files the address under.
TEST_F(ManagerTest, PointToPointAddressesRemovedAsListed) {
  make("br8", "type bridge");
  struct Case {
    const char* add;     // `ip addr add` arguments
    const char* local;   // as `ip -j` shows it
    const char* remove;  // as sent
  };
  const Case cases[] = {
      {"10.78.0.1 peer 10.78.0.2/24", "10.78.0.1", "10.78.0.1/32"},
      {"10.78.1.1 peer 10.78.1.2/32", "10.78.1.1", "10.78.1.1/32"},
      {"10.78.2.1 peer 10.78.2.2/24", "10.78.2.1", "10.78.2.1/24"},  // with the peer's prefix length
      {"-6:2001:db8:78::1 peer 2001:db8:78::2/64", "2001:db8:78::1", "2001:db8:78::1/128"},
  };
  for (const Case& c : cases) {
    std::string add = c.add;
    // "-6:" is a mark of this table and not part of the command. It is cut off here and selects
    // the IPv6 form of ip, with nodad.
    const bool v6 = add.starts_with("-6:");
    if (v6) add = add.substr(3);
    ASSERT_TRUE(ip(std::string(v6 ? "-6 " : "") + "addr add " + add + " dev br8" + (v6 ? " nodad" : ""))) << c.add;
    auto rec = mgr.GetInterface("br8");
    ASSERT_TRUE(rec) << rec.error().message;
    const auto r = mgr.DeleteInterfaceIP("br8", c.remove);
    ASSERT_TRUE(r) << c.remove << ": " << r.error().message;
    EXPECT_FALSE(findAddr(addrInfo("br8"), c.local)) << c.remove;
  }

  // Another length names another address: refused, and the address stays.
  ASSERT_TRUE(ip("addr add 10.78.3.1 peer 10.78.3.2/24 dev br8"));
  // The kernel holds this address with 24 bits and the inventory lists it with 32. 16 is neither,
  // so nothing may be removed.
  auto wrong = mgr.DeleteInterfaceIP("br8", "10.78.3.1/16");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(findAddr(addrInfo("br8"), "10.78.3.1"));
}

TEST_F(ManagerTest, AddAndDeleteAddresses) {
  make("br2", "type bridge");
  // What follows the blank is the address label. The tests around it cover a lone trailing blank,
  // which leaves the link's name as the label, and an IPv6 address, where the extra word must do
  // no harm.
  ASSERT_TRUE(mgr.AddInterfaceIP("br2", "10.0.0.5/24 br2:lan"));
  ASSERT_TRUE(mgr.AddInterfaceIP("br2", "10.0.1.5/31"));
  ASSERT_TRUE(mgr.AddInterfaceIP("br2", "10.0.2.5/32"));
  ASSERT_TRUE(mgr.AddInterfaceIP("br2", "10.0.3.5/30 "));
  ASSERT_TRUE(mgr.AddInterfaceIP("br2", "2001:db8:5::1/64 ignored"));
  auto infos = addrInfo("br2");
  const auto* a = findAddr(infos, "10.0.0.5");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["prefixlen"], 24);
  EXPECT_EQ((*a)["broadcast"], "10.0.0.255");
  EXPECT_EQ((*a)["label"], "br2:lan");
  const auto* p31 = findAddr(infos, "10.0.1.5");
  ASSERT_TRUE(p31);
  EXPECT_EQ((*p31)["prefixlen"], 31);
  // A /31 or /32 leaves no room for a broadcast address, so the field must be missing.
  EXPECT_FALSE(p31->contains("broadcast"));
  const auto* p32 = findAddr(infos, "10.0.2.5");
  ASSERT_TRUE(p32);
  EXPECT_FALSE(p32->contains("broadcast"));
  const auto* p30 = findAddr(infos, "10.0.3.5");
  ASSERT_TRUE(p30);
  EXPECT_EQ((*p30)["broadcast"], "10.0.3.7");
  EXPECT_EQ((*p30)["label"], "br2");
  const auto* v6 = findAddr(infos, "2001:db8:5::1");
  ASSERT_TRUE(v6);
  EXPECT_EQ((*v6)["prefixlen"], 64);

  auto rec = mgr.GetInterface("br2");
  ASSERT_TRUE(rec);
  // Compared as a whole, so the order counts: the addresses come back as they were added.
  EXPECT_EQ(rec->IPv4, (std::vector<std::string>{"10.0.0.5/24", "10.0.1.5/31", "10.0.2.5/32", "10.0.3.5/30"}));

  auto dup = mgr.AddInterfaceIP("br2", "10.0.0.5/24");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "file exists (adding 10.0.0.5/24 to br2; the address is already on the link)");

  // This address was added with a label and is removed without one, so the label is not needed to
  // name it.
  ASSERT_TRUE(mgr.DeleteInterfaceIP("br2", "10.0.0.5/24"));
  ASSERT_TRUE(mgr.DeleteInterfaceIP("br2", "2001:db8:5::1/64"));
  infos = addrInfo("br2");
  EXPECT_FALSE(findAddr(infos, "10.0.0.5"));
  EXPECT_FALSE(findAddr(infos, "2001:db8:5::1"));
  auto gone = mgr.DeleteInterfaceIP("br2", "10.0.0.5/24");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message,
            "cannot assign requested address (removing 10.0.0.5/24 from br2; the link does not have this address)");

  struct Bad {
    const char* cidr;
    const char* message;
  };
  // The text is cut at the first blank, so the entry with a leading blank leaves an empty address
  // and its message ends after the colon. The full input is quoted with escapes in the first half
  // of a message, while the second half repeats the address as it came, control characters
  // included.
  const Bad bad[] = {
      {"10.0.0.1", R"(invalid IP/CIDR "10.0.0.1": invalid CIDR address: 10.0.0.1)"},
      {" 10.0.0.1/24", R"(invalid IP/CIDR " 10.0.0.1/24": invalid CIDR address: )"},
      {"10.0.0.01/24", R"(invalid IP/CIDR "10.0.0.01/24": invalid CIDR address: 10.0.0.01/24)"},
      {"fe80::1%br2/64", R"(invalid IP/CIDR "fe80::1%br2/64": invalid CIDR address: fe80::1%br2/64)"},
      {"10.0.0.1/33", R"(invalid IP/CIDR "10.0.0.1/33": invalid CIDR address: 10.0.0.1/33)"},
      {"\"\t\x01/8", R"(invalid IP/CIDR "\"\t\x01/8": invalid CIDR address: )" "\"\t\x01/8"},
  };
  for (const auto& b : bad) {
    // Adding and deleting must refuse the text in the same words, and nothing may reach the kernel
    // in either case.
    for (bool add : {true, false}) {
      auto r = add ? mgr.AddInterfaceIP("br2", b.cidr) : mgr.DeleteInterfaceIP("br2", b.cidr);
      ASSERT_FALSE(r) << b.cidr;
      EXPECT_EQ(r.error().message, b.message);
    }
  }
  // The lookup comes first.
  auto both = mgr.AddInterfaceIP("nosuchlink", "10.0.0.1");
  // The address is malformed as well, so the message shows which check runs first.
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "link not found: Link not found");
}

TEST_F(ManagerTest, LookupByOddNames) {
  makeVeth("v2", "v3");
  // Links can have further names that are longer than the 15 bytes of the ordinary one.
  ASSERT_TRUE(ip("link property add dev v2 altname a-very-long-alternative-name"));
  // Names of 16 bytes and more are looked up as alternative names.
  ASSERT_TRUE(mgr.SetInterfaceState("a-very-long-alternative-name", true));
  auto flags = linkJson("v2")["flags"].get<std::vector<std::string>>();
  EXPECT_NE(std::ranges::find(flags, "UP"), flags.end());

  using namespace std::string_literals;
  // The link v2 exists, so a name cut at a slash or a zero byte would find it and the call would
  // wrongly succeed. The s suffix keeps the zero bytes, where a plain literal would end at the
  // first. The long names lie on both sides of 128 bytes and far beyond.
  for (const std::string& name : {"sixteen-bytes-xx"s, "v2/x"s, "v2\0x"s, "v2\0"s, std::string(127, 'n'),
                                  std::string(128, 'n'), std::string(5000, 'n'), ""s}) {
    auto r = mgr.SetInterfaceState(name, true);
    ASSERT_FALSE(r) << name.size();
    EXPECT_EQ(r.error().message, "link not found: Link not found") << name.size();
  }
  // None of those switched the client to dump lookups: a miss still reads the same.
  auto again = mgr.SetInterfaceMTU("nosuchlink", 1500);
  EXPECT_EQ(again.error().message, "link not found: Link not found");
}

// The tests that expect this need a kernel without the 8021q module. The message also serves as a
// marker: a request that gets it has passed the manager's own checks and was refused by the
// kernel.
const std::string kNo8021Q =
    "failed to create VLAN link: operation not supported (802.1Q needs the kernel module 8021q: load it with "
    "modprobe 8021q)";

TEST_F(ManagerTest, CreateVLANOnAKernelWithout8021Q) {
  make("p0", "type bridge");
  ASSERT_TRUE(ip("link set p0 mtu 9000"));
  auto before = ipJson("link show");
  // Role and AutoUp are set so that a failed creation has something to leave behind. Neither a
  // link, nor a role, nor a metadata file may remain.
  CreateVLANRequest full = vlanReq("p0", 100);
  full.Role = "x";
  full.AutoUp = true;
  auto r = mgr.CreateVLAN(full);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kNo8021Q);
  EXPECT_EQ(ipJson("link show").size(), before.size());
  // With no name given, the link would have been called p0.100, so this is where a stray role
  // would show.
  EXPECT_EQ(meta.Get("p0.100").Role, "");
  EXPECT_EQ(test::readFile(meta.filePath()), "");

  struct Case {
    CreateVLANRequest req;
    std::string message;
  };
  const Case cases[] = {
      {vlanReq("p0", 0), "VLAN ID must be between 1 and 4094, got 0"},
      {vlanReq("p0", 4095), "VLAN ID must be between 1 and 4094, got 4095"},
      {vlanReq("nosuch", 4095), "VLAN ID must be between 1 and 4094, got 4095"},
      {vlanReq("nosuch", 1), R"(parent interface "nosuch" not found: Link not found)"},
      {vlanReq("p0", 4094, "p0"), R"(interface "p0" already exists)"},
      {vlanReq("p0", 1, "lo"), R"(interface "lo" already exists)"},
      {vlanReq("p0", 5, {}, " 10.0.0.1 "),
       R"(invalid IP address " 10.0.0.1 ": invalid CIDR address: 10.0.0.1)"},
      {vlanReq("p0", 5, {}, "\u00a010.0.0.1/33\t"),
       R"(invalid IP address "\u00a010.0.0.1/33\t": invalid CIDR address: 10.0.0.1/33)"},
      {vlanReq("p0", 5, {}, {}, 4294967296 + 1500), "invalid MTU size: 4294968796"},
      // Valid through every check: the kernel refuses the kind.
      {vlanReq("p0", 1, {}, " \u3000", -5),
       kNo8021Q},
      {vlanReq("p0", 7, {}, "\t10.0.0.1/24 lbl\n"),
       kNo8021Q},
      // A zero byte would make the kernel create a link of another name.
      {vlanReq("p0", 8, std::string("p1\0x", 4)), "failed to create VLAN link: invalid argument"},
  };
  for (const auto& c : cases) {
    auto res = mgr.CreateVLAN(c.req);
    ASSERT_FALSE(res) << c.message;
    EXPECT_EQ(res.error().message, c.message);
  }
  // After the whole table the number of links is unchanged, so no refused request left one behind.
  EXPECT_EQ(ipJson("link show").size(), before.size());
  EXPECT_EQ(test::readFile(meta.filePath()), "");
}

// Names and labels over the kernel's 15 bytes are refused by the kernel as
// out of range; the message says which limit, and a state change says
// what it was.
TEST_F(ManagerTest, KernelRefusalsSayWhatFailedAndWhy) {
  make("p0", "type bridge");
  const auto before = ipJson("link show").size();
  // Drops the value that CreateVLAN returns and keeps the error, so that VLAN and address requests
  // fit the same function type in the table.
  const auto create = [&](const std::string& name) -> Result<void> {
    auto r = mgr.CreateVLAN(vlanReq("p0", 9, name));
    if (!r) return std::unexpected(r.error());
    return {};
  };
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    std::string message;
  };
  const Case cases[] = {
      {"VLAN name of 16 bytes",
       [&] { return create("sixteen-bytes-ab"); },
       "failed to create VLAN link: numerical result out of range (a link name is at most 15 bytes long, "
       "\"sixteen-bytes-ab\" has 16)"},
      {"VLAN name of 15 bytes reaches the missing module",
       [&] { return create("fifteen-bytes-a"); }, kNo8021Q},
      {"address label of 16 bytes", [&] { return mgr.AddInterfaceIP("p0", "10.0.9.1/24 sixteen-bytes-ab"); },
       "numerical result out of range (adding 10.0.9.1/24 to p0; an address label is at most 15 bytes long, "
       "\"sixteen-bytes-ab\" has 16)"},
      {"an IPv6 address twice",
       [&] {
         (void)mgr.AddInterfaceIP("p0", "2001:db8:9::1/64");
         return mgr.AddInterfaceIP("p0", "2001:db8:9::1/64");
       },
       "file exists (adding 2001:db8:9::1/64 to p0; the address is already on the link)"},
  };
  // The VLAN names lie on both sides of the limit: 16 bytes are refused for their length, while 15
  // pass and fail later at the missing module. In the last case the first call adds the address,
  // and only the answer to the second is compared.
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  EXPECT_EQ(ipJson("link show").size(), before);
}

TEST_F(ManagerTest, DeleteAndListNameRecognisedVLANs) {
  auto none = mgr.ListVLANs();
  ASSERT_TRUE(none);
  // No VLANs means no list, not an empty one. The same must hold at the end, once the VLANs are
  // gone.
  EXPECT_FALSE(*none);

  make("br0.100", "type bridge");
  make("br.lan", "type bridge");
  make("br9", "type bridge");
  ASSERT_TRUE(meta.Set("br0.100", "VLAN", "guests"));
  // A role on another link, which has to survive the deletion of br0.100.
  ASSERT_TRUE(meta.Set("br9", "LAN", ""));

  auto vlans = mgr.ListVLANs();
  ASSERT_TRUE(vlans);
  ASSERT_TRUE(*vlans);
  ASSERT_EQ((*vlans)->size(), 1u);  // br.lan has no number after its dot
  EXPECT_EQ((*vlans)->front().Name, "br0.100");
  EXPECT_EQ((*vlans)->front().Description, "guests");

  auto notVlan = mgr.DeleteVLAN("br9");
  ASSERT_FALSE(notVlan);
  EXPECT_EQ(notVlan.error().message, "interface br9 is not recognized as a VLAN interface");
  // The refusal must come before anything is removed, so br9 still exists.
  EXPECT_FALSE(linkJson("br9").is_null());

  auto missing = mgr.DeleteVLAN("nosuch.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "interface nosuch.1 not found: Link not found");

  // Deleting the link must also drop its metadata, both in memory and in the file. A later link of
  // the same name would otherwise inherit "guests".
  ASSERT_TRUE(mgr.DeleteVLAN("br0.100"));
  EXPECT_TRUE(linkJson("br0.100").is_null());
  EXPECT_EQ(meta.Get("br0.100").Description, "");
  EXPECT_EQ(test::readFile(meta.filePath()).find("br0.100"), std::string::npos);
  EXPECT_EQ(meta.Get("br9").Role, "LAN");
  // Any name with a dot is deleted, whatever its kind.
  ASSERT_TRUE(mgr.DeleteVLAN("br.lan"));
  EXPECT_TRUE(linkJson("br.lan").is_null());

  auto after = mgr.ListVLANs();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(ManagerTest, InterruptedLinkDumpsAreRunAgain) {
  // Links coming and going during a multi-part dump make the kernel mark it
  // NLM_F_DUMP_INTR; enough links that the dump spans several datagrams.
  test::TempDir batches;
  std::string many, churn, cleanup;
  for (int i = 0; i < 100; ++i) {
    many += "link add dd" + std::to_string(i) + " type bridge\n";
    cleanup += "link del dd" + std::to_string(i) + "\n";
  }
  // Each link is deleted right after it was added, so a finished batch leaves none behind and can
  // be run again.
  for (int i = 0; i < 50; ++i) churn += "link add ch" + std::to_string(i) + " type bridge\nlink del ch" + std::to_string(i) + "\n";
  ASSERT_TRUE(test::writeFile(batches.file("many"), many));
  ASSERT_TRUE(test::writeFile(batches.file("churn"), churn));
  ASSERT_TRUE(test::writeFile(batches.file("cleanup"), cleanup));
  ASSERT_TRUE(ip("-batch " + batches.file("many")));

  std::atomic<bool> stop{false};
  // The flag is read between batches, so the last one runs to its end and no ch link is left after
  // the join.
  std::thread churner([&] {
    while (!stop) (void)test::runCommand("ip -batch " + batches.file("churn") + " 2>/dev/null");
  });
  // A single run of the dump is interrupted now and then...
  int interrupted = 0;
  // Whether a dump is interrupted is a matter of timing, so up to 2000 are tried, stopping at the
  // third one hit.
  for (int i = 0; i < 2000 && interrupted < 3; ++i) {
    auto sock = netlink::Socket::open();
    ASSERT_TRUE(sock);
    netlink::Request req = netlink::buildLinkDump();
    // The messages themselves are thrown away, since only the outcome of the dump matters. This
    // goes past the manager to see the plain error that it has to deal with.
    auto r = sock->run(req, [](const nlmsghdr&) -> Result<void> { return {}; });
    if (r) continue;
    ++interrupted;
    EXPECT_EQ(r.error().message, netlink::kDumpInterrupted);
  }
  // ...while the inventory runs it again and succeeds.
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    auto r = mgr.ListInterfaces();
    if (r) continue;
    ++failed;
    // The message expected if an inventory gives up in spite of its repeats. The count below then
    // fails the test anyway.
    EXPECT_EQ(r.error().message, "failed to list links: results may be incomplete or inconsistent");
  }
  // Must come before the join, because the thread runs until it sees the flag.
  stop = true;
  churner.join();
  // Guards the test itself: without an interrupted dump, the success of the inventories would
  // prove nothing.
  EXPECT_GT(interrupted, 0) << "the churn never interrupted a dump";
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(ip("-batch " + batches.file("cleanup")));
}

TEST_F(ManagerTest, ManyThreadsAtOnce) {
  make("br3", "type bridge");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        bool ok = true;
        // The offset t makes the threads do different things at the same time: in the first step
        // thread 0 lists, 1 changes the state, 2 sets the MTU and 3 reads lo, and threads 4 to 7
        // repeat this. Over 40 steps each thread runs each operation ten times.
        switch ((t + i) % 4) {
          case 0: ok = mgr.ListInterfaces().has_value(); break;
          // Case 1 needs t + i to be odd, so even threads arrive here with an odd i and take the
          // link down, while odd threads bring it up. The two really work against each other.
          case 1: ok = mgr.SetInterfaceState("br3", i % 2 == 0).has_value(); break;
          case 2: ok = mgr.SetInterfaceMTU("br3", 1400 + t).has_value(); break;
          case 3: ok = mgr.GetInterface("lo").has_value(); break;
        }
        if (!ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Enough links that an inventory takes a while, so that callers overlap;
// "add" or "del" them in one batch.
void manyLinks(std::string_view verb, std::string_view prefix, int count) {
  // The doubled backslash leaves the two characters \n in the text, and the shell's printf turns
  // them into line ends. The prefix therefore must not contain a quote or a percent sign.
  std::string batch;
  for (int i = 0; i < count; ++i)
    batch += fmt::format("link {} {}{}{}\\n", verb, prefix, i, verb == "add" ? " type bridge" : "");
  ASSERT_EQ(test::runCommand("printf '" + batch + "' | ip -batch -").status, 0);
}

TEST_F(ManagerTest, ConcurrentCallersShareOneInventory) {
  manyLinks("add", "sh", 400);
  constexpr int kRounds = 6;
  constexpr int kCallers = 8;
  int calls = 0;
  std::uint64_t builds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t before = mgr.inventoriesBuilt();
    // A latch can be used once, so each round has its own. It holds the callers back until all
    // eight are running, which gives their calls a chance to overlap.
    std::latch start(kCallers);
    // Each thread writes to its own slot, so no lock is needed, and the slots are read after the
    // join.
    std::vector<SharedInventory> got(kCallers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Odd callers leave their slot empty, and the check after the join skips it. Their calls
        // still count: six rounds of eight callers make 48 calls.
        if (t % 2 == 1) {
          EXPECT_TRUE(mgr.ListVLANs());  // the other entries share it too
          return;
        }
        auto inv = mgr.Inventory();
        ASSERT_TRUE(inv) << inv.error().message;
        got[t] = *inv;
      });
    }
    for (auto& th : threads) th.join();
    calls += kCallers;
    builds += mgr.inventoriesBuilt() - before;
    for (const auto& inv : got) {
      if (!inv) continue;
      ASSERT_TRUE(*inv);
      // The 400 links made above and lo.
      EXPECT_GE((*inv)->size(), 401u);
    }
  }
  // Without sharing every call builds its own; how many share depends on how
  // the scheduler lets the callers overlap, so only fewer is certain.
  EXPECT_LT(builds, static_cast<std::uint64_t>(calls)) << builds << " inventories for " << calls << " calls";

  // One caller after another: each finds none in progress and builds its own.
  const std::uint64_t before = mgr.inventoriesBuilt();
  auto a = mgr.Inventory();
  auto b = mgr.Inventory();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(mgr.inventoriesBuilt() - before, 2u);
  // The first inventory is still held by a, so a different pointer proves that the second was
  // built anew and not handed out again.
  EXPECT_NE(a->get(), b->get());
  // These links are not in made_, so the test has to remove them itself.
  manyLinks("del", "sh", 400);
}

// Readers keep inventories in flight all the time; whoever asks after a
// change was answered must see it, for link changes and metadata alike.
TEST_F(ManagerTest, SharedInventoriesNeverHideAFinishedChange) {
  manyLinks("add", "ch", 200);
  make("chg0", "type bridge");
  std::atomic<bool> stop{false};
  std::atomic<int> doneMTU{0};  // the last MTU whose change has been answered
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  // With three readers asking without a pause, an inventory begun before a change is likely to be
  // in progress when the change is answered. Handing that one to a later caller is the error this
  // test looks for.
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) (void)mgr.Inventory();
    });
  }
  // Arrives only after an answer, and then must see at least that change.
  readers.emplace_back([&] {
    while (!stop) {
      // Must be read before asking for the inventory. The other way round, a change answered in
      // between would be counted as stale although the inventory was right.
      const int seen = doneMTU.load();
      auto inv = mgr.Inventory();
      if (!inv || !*inv) continue;
      const auto* rec = byName(***inv, "chg0");
      // The MTU only rises, so a smaller value is an older state. A larger one is allowed, since
      // the next change may already show before it is answered. While seen is 0, no change has
      // been answered yet.
      if (rec && seen != 0 && static_cast<int>(rec->MTU) < seen) ++stale;
    }
  });

  int staleOwn = 0;
  for (int i = 0; i < 60; ++i) {
    const int mtu = 1300 + i;
    ASSERT_TRUE(mgr.SetInterfaceMTU("chg0", mtu));
    // Published after the answer, so a reader that sees this value may insist on it.
    doneMTU = mtu;
    auto afterMTU = mgr.Inventory();
    ASSERT_TRUE(afterMTU && *afterMTU);
    const auto* rec = byName(***afterMTU, "chg0");
    ASSERT_TRUE(rec);
    // Equality can be demanded here, because this thread alone changes the link.
    if (static_cast<int>(rec->MTU) != mtu) ++staleOwn;

    const std::string role = fmt::format("role{}", i);
    ASSERT_TRUE(meta.Set("chg0", role, ""));
    auto afterMeta = mgr.Inventory();
    ASSERT_TRUE(afterMeta && *afterMeta);
    // Now points into the new inventory. Both inventories live until the end of the round, so
    // neither record is left dangling.
    rec = byName(***afterMeta, "chg0");
    ASSERT_TRUE(rec);
    if (rec->Role != role) ++staleOwn;

    const std::string cidr = fmt::format("10.77.{}.1/24", i);
    ASSERT_TRUE(mgr.AddInterfaceIP("chg0", cidr));
    auto afterAddr = mgr.GetInterface("chg0");
    ASSERT_TRUE(afterAddr);
    if (!afterAddr->IPv4 || std::ranges::find(*afterAddr->IPv4, cidr) == afterAddr->IPv4->end()) ++staleOwn;
  }
  // The readers loop until they see this, so it has to be set before they are joined. The stale
  // count is final only after that.
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(staleOwn, 0);
  EXPECT_EQ(stale.load(), 0);
  manyLinks("del", "ch", 200);
}

}  // namespace
}  // namespace corvane::network
