#pragma once
// Reading attributes of received messages, shared by the link, address and
// route parsers. Only src/netlink includes this header.
#include <libmnl/libmnl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::netlink {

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

// The attributes after the family header of `offset` bytes.
template <std::size_t Max>
bool parseAttrs(const nlmsghdr& nlh, std::size_t offset, AttrTable<Max>& table) {
  return mnl_attr_parse(&nlh, static_cast<unsigned>(offset), collectAttr<Max>, &table) >= MNL_CB_STOP;
}

// A message's family header, after its attributes went into table; nullptr
// when the message is too short for the header or an attribute is malformed.
template <class Family, std::size_t Max>
const Family* parseMessage(const nlmsghdr& nlh, AttrTable<Max>& table) {
  if (nlh.nlmsg_len < NLMSG_HDRLEN + sizeof(Family) || !parseAttrs(nlh, sizeof(Family), table)) return nullptr;
  return static_cast<const Family*>(mnl_nlmsg_get_payload(&nlh));
}

template <std::size_t Max>
bool parseNested(const nlattr* nest, AttrTable<Max>& table) {
  return mnl_attr_parse_nested(nest, collectAttr<Max>, &table) >= MNL_CB_STOP;
}

inline bool isType(const nlattr* a, mnl_attr_data_type type) { return mnl_attr_validate(a, type) >= 0; }

// Kernel strings may carry their terminating zero; take the text before it.
inline std::string attrString(const nlattr* a) {
  const char* p = static_cast<const char*>(mnl_attr_get_payload(a));
  std::size_t len = mnl_attr_get_payload_len(a);
  return std::string(p, strnlen(p, len));
}

// The payload as sent, past its first `skip` bytes (which the caller has
// checked are there).
inline std::vector<std::uint8_t> attrBytes(const nlattr* a, std::size_t skip = 0) {
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return std::vector<std::uint8_t>(p + skip, p + mnl_attr_get_payload_len(a));
}

}  // namespace corvane::netlink
