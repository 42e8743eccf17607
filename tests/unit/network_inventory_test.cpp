/*
 * Checks how one kernel link, its addresses and its counters become the record shown to users. The
 * small converters for type, state, MAC, flags and VLAN relation are tested alone, then together
 * through buildRecord. Rates need two readings, so the caller holds a sample between calls: it
 * passes the previous one in and stores the new one only when the record carries one. The Rates
 * fixture plays that caller with made-up times, so no test has to wait.
 */
#include "network/inventory.hpp"

#include <linux/if.h>

#include <gtest/gtest.h>

namespace corvane::network {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using netlink::Address;
using netlink::Link;

// The index is fixed at 3; tests that care about it set their own.
Link named(std::string name, std::string kind = {}) {
  Link l;
  l.index = 3;
  l.name = std::move(name);
  l.kind = std::move(kind);
  return l;
}

TEST(Inventory, TypeFromKind) {
  struct Case {
    const char* kind;
    std::vector<std::uint8_t> local;
    const char* type;
  };
  const std::vector<std::uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  const std::vector<std::uint8_t> v6(16, 0x20);
  const Case cases[] = {
      {"", {}, "device"},
      {"veth", {}, "veth"},
      {"bridge", {}, "bridge"},
      {"tun", {}, "tuntap"},
      {"somethingnew", {}, "somethingnew"},
      {"gretap", {10, 0, 0, 1}, "gretap"},
      {"ip6gretap", {10, 0, 0, 1}, "gretap"},
      {"gretap", v6, "ip6gretap"},
      {"gretap", {}, "ip6gretap"},
      {"ip6gre", mapped, "gre"},
      {"gre", v6, "ip6gre"},
      {"vti6", {10, 0, 0, 1}, "vti"},
      {"vti", {}, "vti6"},
  };
  for (const auto& c : cases) {
    Link l = named("x", c.kind);
    l.tunnelLocal = c.local;
    EXPECT_EQ(linkType(l), c.type) << c.kind;
  }
}

TEST(Inventory, OperStateMacAndFlags) {
  const char* states[] = {"UNKNOWN", "NOT-PRESENT", "DOWN", "LOWER-LAYER-DOWN", "TESTING", "DORMANT", "UP", "UNKNOWN"};
  // The value is the index into the table. 7 lies past the last named state and falls back to the
  // same text as 0, as does 255 below.
  for (std::uint8_t i = 0; i < 8; ++i) EXPECT_EQ(operStateText(i), states[i]) << int{i};
  EXPECT_EQ(operStateText(255), "UNKNOWN");

  EXPECT_EQ(macText(std::vector<std::uint8_t>{0x02, 0xAB, 0x0c, 0, 0, 0xff}), "02:ab:0c:00:00:ff");
  // An all-zero address counts as none and gives the same empty text as no bytes. Other lengths
  // than six are still printed, as the four-byte case shows.
  EXPECT_EQ(macText(std::vector<std::uint8_t>(6, 0)), "");
  EXPECT_EQ(macText({}), "");
  EXPECT_EQ(macText(std::vector<std::uint8_t>{1, 2, 3, 4}), "01:02:03:04");

  EXPECT_EQ(flagNames(0), std::vector<std::string>{"0"});
  // Flags without a name here are dropped, and when nothing is left the list holds the single
  // entry "0" instead of being empty.
  EXPECT_EQ(flagNames(IFF_NOARP | IFF_PROMISC), std::vector<std::string>{"0"});
  // The output order is fixed by the function, whatever the order of the operands. It is not the
  // order of the bits either: multicast comes before running although its bit is higher.
  EXPECT_EQ(flagNames(IFF_RUNNING | IFF_MULTICAST | IFF_POINTOPOINT | IFF_LOOPBACK | IFF_BROADCAST | IFF_UP),
            (std::vector<std::string>{"up", "broadcast", "loopback", "pointtopoint", "multicast", "running"}));
  EXPECT_EQ(flagNames(IFF_RUNNING | IFF_UP | IFF_LOWER_UP), (std::vector<std::string>{"up", "running"}));
}

TEST(Inventory, VlanRelationFromName) {
  struct Case {
    const char* name;
    bool isVLAN;
    std::int64_t id;
    const char* parent;
  };
  // A name counts as a VLAN when it has exactly one dot and a number follows it. The number may
  // carry a sign and is read up to the first other character, so "br.7abc" gives 7. No digits, or
  // a value outside 64 signed bits, means no VLAN: 9223372036854775807 is still accepted and one
  // more is not. The part before the dot may be empty.
  const Case cases[] = {
      {"eth0.100", true, 100, "eth0"},
      {"x0.100", true, 100, "x0"},
      {"eth0.100.5", false, 0, ""},
      {"br.x", false, 0, ""},
      {"br.", false, 0, ""},
      {"br.7abc", true, 7, "br"},
      {"br.+3", true, 3, "br"},
      {"br.-5", true, -5, "br"},
      {"br.0", true, 0, "br"},
      {".5", true, 5, ""},
      {"br.+", false, 0, ""},
      {"br.9223372036854775807", true, 9223372036854775807, "br"},
      {"br.-9223372036854775808", true, INT64_MIN, "br"},
      {"br.9223372036854775808", false, 0, ""},
      {"eth0", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto rel = vlanRelation(named(c.name), nullptr);
    EXPECT_EQ(rel.isVLAN, c.isVLAN) << c.name;
    EXPECT_EQ(rel.vlanId, c.id) << c.name;
    EXPECT_EQ(rel.parentName, c.parent) << c.name;
    // A name can tell only the parent's name, so the index stays 0.
    EXPECT_EQ(rel.parentIndex, 0) << c.name;
  }
}

TEST(Inventory, VlanKindKeepsKernelIdAndParent) {
  // The name says 7 on eth0, while the link says 300 on index 2. For the kind "vlan" the link's
  // own values must win.
  Link l = named("eth0.7", "vlan");
  l.vlanId = 300;
  l.parentIndex = 2;
  std::string parent = "eth1";
  auto rel = vlanRelation(l, &parent);
  EXPECT_TRUE(rel.isVLAN);
  EXPECT_EQ(rel.vlanId, 300);
  EXPECT_EQ(rel.parentIndex, 2);
  EXPECT_EQ(rel.parentName, "eth1");
  // Without a parent name the index is still reported, so the relation is not lost.
  auto orphan = vlanRelation(l, nullptr);
  EXPECT_EQ(orphan.parentName, "");
  EXPECT_EQ(orphan.parentIndex, 2);
  // With this flag set the given name is left out even though one was passed; the index stays.
  l.parentElsewhere = true;
  auto moved = vlanRelation(l, &parent);
  EXPECT_EQ(moved.parentName, "");
  EXPECT_EQ(moved.parentIndex, 2);
}

TEST(Inventory, Roles) {
  struct Case {
    const char* name;
    const char* kind;
    const char* stored;
    const char* role;
  };
  // A stored role comes before a derived one, as the second "lo" shows. "eth0.10" also begins like
  // the WAN/LAN names, so the VLAN check has to come before that one. "eth0.x.y" has two dots, is
  // no VLAN, and falls through to WAN/LAN. "v100" is a VLAN by its kind alone.
  const Case cases[] = {
      {"lo", "", "", "LOOPBACK"},     {"eth0.10", "", "", "VLAN"},     {"eth0", "", "", "WAN/LAN"},
      {"eth01", "", "", "WAN/LAN"},   {"ens18", "", "", "WAN/LAN"},    {"eth1", "", "", ""},
      {"enp3s0", "", "", ""},         {"lo", "", "Mgmt", "Mgmt"},      {"v100", "vlan", "", "VLAN"},
      {"eth0.x.y", "", "", "WAN/LAN"},
  };
  for (const auto& c : cases) {
    InterfaceMetadata meta{c.stored, "desc"};
    auto r = buildRecord(named(c.name, c.kind), {}, nullptr, meta, nullptr, Clock::now());
    EXPECT_EQ(r.info.Role, c.role) << c.name;
    EXPECT_EQ(r.info.Description, "desc");
  }
}

TEST(Inventory, RecordFields) {
  Link l = named("br0", "bridge");
  l.index = 9;
  l.mtu = 1500;
  l.flags = IFF_UP | IFF_BROADCAST;
  // Contradicts IFF_UP on purpose: State is taken from the flags and gives UP, OperState from this
  // value and gives DOWN.
  l.operState = 2;
  l.hwAddress = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  auto ip = [](const char* s, int prefixLen) {
    Address a;
    a.index = 9;
    a.local = *parseIp(s);
    a.family = a.local.size == 4 ? AF_INET : AF_INET6;
    a.prefixLen = static_cast<std::uint8_t>(prefixLen);
    a.addressSent = true;
    return a;
  };
  // The mapped address belongs in the IPv4 list in dotted form. Its prefix loses the 96 bits of
  // the mapping, so 120 becomes 24. Within each list the order of the input is kept.
  std::vector<Address> addrs = {
      ip("192.168.10.1", 24), ip("2001:db8::1", 64), ip("::ffff:10.1.2.3", 120), ip("fe80::1", 64),
      ip("10.0.0.1", 32),
  };
  auto r = buildRecord(l, addrs, nullptr, {}, nullptr, Clock::now());
  const InterfaceInfo& i = r.info;
  EXPECT_EQ(i.Index, 9);
  EXPECT_EQ(i.Name, "br0");
  EXPECT_EQ(i.Type, "bridge");
  EXPECT_EQ(i.State, "UP");
  EXPECT_EQ(i.OperState, "DOWN");
  EXPECT_EQ(i.MAC, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(i.MTU, 1500);
  EXPECT_EQ(i.Flags, (std::vector<std::string>{"up", "broadcast"}));
  EXPECT_EQ(i.IPv4, (std::vector<std::string>{"192.168.10.1/24", "10.1.2.3/24", "10.0.0.1/32"}));
  EXPECT_EQ(i.IPv6, (std::vector<std::string>{"2001:db8::1/64", "fe80::1/64"}));
  EXPECT_FALSE(i.IsVLAN);
  EXPECT_EQ(i.Role, "");
  // No statistics: zero counters, no rate, the stored sample is left alone.
  EXPECT_FALSE(r.sample);
  EXPECT_EQ(i.Stats.RxBytes, 0u);

  l.flags = 0;
  // With no addresses both lists stay unset, which is different from being present and empty.
  auto bare = buildRecord(l, {}, nullptr, {}, nullptr, Clock::now());
  EXPECT_EQ(bare.info.State, "DOWN");
  EXPECT_FALSE(bare.info.IPv4);
  EXPECT_FALSE(bare.info.IPv6);
}

netlink::LinkStats counters(std::uint64_t rx, std::uint64_t tx) {
  netlink::LinkStats s;
  s.rxBytes = rx;
  s.txBytes = tx;
  s.rxPackets = 11;
  // The largest 64-bit value shows that a counter reaches the record without passing through a
  // signed or narrower type.
  s.txDropped = 0xFFFFFFFFFFFFFFFFull;
  return s;
}

// Inventories in sequence over one link, as the manager runs them.
class Rates : public ::testing::Test {
 protected:
  // Builds one record as of start + at, against the sample kept from earlier calls. The times
  // passed by one test must therefore not go backwards.
  TrafficRate poll(std::uint64_t rx, std::uint64_t tx, Clock::duration at) {
    Link l = named("eth1");
    l.stats = counters(rx, tx);
    auto r = buildRecord(l, {}, nullptr, {}, sample ? &*sample : nullptr, start + at);
    EXPECT_EQ(r.info.Stats.RxBytes, rx);
    EXPECT_EQ(r.info.Stats.TxDropped, 0xFFFFFFFFFFFFFFFFull);
    // A record without a sample leaves the stored one in place, so the next interval still begins
    // at the older reading.
    if (r.sample) sample = r.sample;
    return r.info.Rate;
  }
  Clock::time_point start = Clock::now();
  std::optional<RateSample> sample;
};

TEST_F(Rates, FirstSampleGivesNoRate) {
  auto r = poll(1000, 2000, 0s);
  EXPECT_EQ(r.RxBytesPerSec, 0);
  EXPECT_EQ(r.RxHuman, "");
  EXPECT_EQ(r.TxHuman, "");
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->rxBytes, 1000u);
}

TEST_F(Rates, MeasuresOverTheIntervalSinceThePreviousSample) {
  poll(1000, 2000, 0s);
  // 3072 bytes in two seconds are 1536 per second, shown as 1.5 KB/s; 100 bytes are 50 per second.
  // The rate is per second, not per poll.
  auto r = poll(1000 + 3072, 2000 + 100, 2s);
  EXPECT_DOUBLE_EQ(r.RxBytesPerSec, 1536);
  EXPECT_DOUBLE_EQ(r.TxBytesPerSec, 50);
  EXPECT_EQ(r.RxHuman, "1.5 KB/s");
  EXPECT_EQ(r.TxHuman, "50 B/s");
}

TEST_F(Rates, PollsWithinATenthOfASecondRepeatTheLastRateAndKeepTheSample) {
  poll(0, 0, 0s);
  auto first = poll(2048, 0, 1s);
  EXPECT_EQ(first.RxHuman, "2.0 KB/s");
  // Concurrent pollers right after: same figures, no flicker to zero.
  auto second = poll(2100, 0, 1s + 50ms);
  EXPECT_DOUBLE_EQ(second.RxBytesPerSec, 2048);
  EXPECT_EQ(second.RxHuman, "2.0 KB/s");
  // Exactly 100 ms still counts as too close, so the limit itself repeats the old rate.
  auto third = poll(2200, 0, 1s + 100ms);
  EXPECT_EQ(third.RxHuman, "2.0 KB/s");
  // The interval ran on from the sample at 1 s.
  auto next = poll(2048 + 1024, 0, 2s);
  // 3072 - 2048 over the full second gives 1024. Had the poll at 1.1 s replaced the sample, the
  // result would be 872 bytes over 0.9 s.
  EXPECT_DOUBLE_EQ(next.RxBytesPerSec, 1024);
}

TEST_F(Rates, CloseSecondPollWithoutMeasurementStaysZero) {
  poll(0, 0, 0s);
  // There is no earlier rate to repeat here, so the figures stay zero and the texts empty.
  auto r = poll(500, 500, 50ms);
  EXPECT_EQ(r.RxBytesPerSec, 0);
  EXPECT_EQ(r.TxHuman, "");
  // The first sample is kept: the next poll measures from 0 s.
  auto next = poll(1000, 0, 1s);
  EXPECT_DOUBLE_EQ(next.RxBytesPerSec, 1000);
}

TEST_F(Rates, CounterGoingBackwardsSuppressesBothDirectionsAndReplacesTheSample) {
  poll(1000, 1000, 0s);
  // Only the receive counter fell, yet the 4000 bytes sent are not reported either: a counter that
  // goes back means the two readings cannot be compared.
  auto r = poll(10, 5000, 1s);
  EXPECT_EQ(r.RxBytesPerSec, 0);
  EXPECT_EQ(r.TxBytesPerSec, 0);
  EXPECT_EQ(r.TxHuman, "");
  EXPECT_EQ(sample->rxBytes, 10u);
  // Measured from the replaced sample: 110 - 10 over one second. Against the old 1000 this would
  // look like another step back.
  auto next = poll(110, 5000, 2s);
  EXPECT_DOUBLE_EQ(next.RxBytesPerSec, 100);
  auto close = poll(120, 5000, 2s + 10ms);
  EXPECT_DOUBLE_EQ(close.RxBytesPerSec, 100);
  // A close poll after a suppressed measurement repeats zero, not older figures.
  poll(0, 0, 3s);
  auto afterReset = poll(0, 0, 3s + 10ms);
  EXPECT_EQ(afterReset.RxBytesPerSec, 0);
  EXPECT_EQ(afterReset.RxHuman, "");
}

TEST(FormatBytes, Units) {
  struct Case {
    double in;
    const char* out;
  };
  // The unit is picked before rounding, so 1023.6 stays in bytes and prints as 1024 B, and 1048575
  // prints as 1024.0 KB instead of 1.0 MB. Bytes have no decimals, larger units have one. EB is
  // the last unit, and bigger values just grow within it.
  const Case cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1023.6, "1024 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},         {1073741824, "1.0 GB"},
      {1099511627776.0 * 3, "3.0 TB"}, {1125899906842624.0, "1.0 PB"}, {1152921504606846976.0, "1.0 EB"},
      {1152921504606846976.0 * 2048, "2048.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::network
