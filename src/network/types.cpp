/*
 * Writes the interface records as JSON objects, with one encodeJSON overload per record. The
 * overload for an interface reaches those for its counters and rates through field(), so one call
 * yields the nested object. Bridge and bond details go flat into the interface's own object, which
 * means that key names must stay distinct across all the blocks of that overload.
 */
#include "network/types.hpp"

#include "common/json.hpp"

namespace corvane::network {

void encodeJSON(json::Encoder& e, const NetStats& v) {
  e.open();
  e.field("rx_bytes", v.RxBytes)
      .field("tx_bytes", v.TxBytes)
      .field("rx_packets", v.RxPackets)
      .field("tx_packets", v.TxPackets)
      .field("rx_errors", v.RxErrors)
      .field("tx_errors", v.TxErrors)
      .field("rx_dropped", v.RxDropped)
      .field("tx_dropped", v.TxDropped);
  e.close();
}

void encodeJSON(json::Encoder& e, const TrafficRate& v) {
  e.open();
  e.field("rx_bytes_sec", v.RxBytesPerSec)
      .field("tx_bytes_sec", v.TxBytesPerSec)
      .field("rx_human", v.RxHuman)
      .field("tx_human", v.TxHuman);
  e.close();
}

// The VLAN members only when set.
void encodeJSON(json::Encoder& e, const InterfaceInfo& v) {
  e.open();
  e.field("index", v.Index)
      .field("name", v.Name)
      .field("type", v.Type)
      .field("state", v.State)
      .field("operstate", v.OperState)
      .field("mac", v.MAC)
      .field("mtu", v.MTU)
      .field("ipv4", v.IPv4)
      .field("ipv6", v.IPv6)
      .field("flags", v.Flags)
      .field("is_vlan", v.IsVLAN);
  // Zero and the empty string stand for "not set", so a link without a parent shows no parent keys
  // instead of an index of 0.
  if (v.VlanID != 0) e.field("vlan_id", v.VlanID);
  if (!v.ParentName.empty()) e.field("parent_name", v.ParentName);
  if (v.ParentIndex != 0) e.field("parent_index", v.ParentIndex);
  e.field("role", v.Role).field("description", v.Description).field("stats", v.Stats).field("rate", v.Rate);
  // Written for every link, as null without a master, unlike the parent's keys above.
  e.field("master", v.Master);
  if (v.Bridge) {
    e.field("ports", v.Bridge->Ports).field("stp", v.Bridge->STP).field("vlan_filtering", v.Bridge->VlanFiltering);
  }
  if (v.Bond) {
    // BondMember has no encodeJSON of its own, so the lambda opens and closes the object for each
    // array element.
    e.key("members");
    e.writeEach(v.Bond->Members, [](json::Encoder& x, const BondMember& m) {
      x.open();
      x.field("name", m.Name).field("link", m.Link).field("active", m.Active);
      x.close();
    });
    e.field("active_member", v.Bond->ActiveMember)
        .field("mode", v.Bond->Mode)
        .field("miimon", v.Bond->MIIMon)
        .field("lacp_rate", v.Bond->LACPRate)
        .field("xmit_hash_policy", v.Bond->XmitHashPolicy);
  }
  e.close();
}

}  // namespace corvane::network
