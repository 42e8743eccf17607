# Managed links come back at boot: addresses (IPv4 and IPv6), an MTU, a
# link left down, static routes and the default gateway set through the
# API on a parent and on a VLAN, saved into an operator's own
# /etc/network/interfaces, which keeps every byte outside the managed
# links' stanzas; the links put back as after a reboot, then Debian's own
# `ifup -a` must bring back the same state.

# IPv6 is a module that stays loaded: this scenario comes after the others.
load_ipv6 || {
  echo "vm-fail: [setup] insmod ipv6" >&2
  exit 1
}
sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
sysctl -q -w net.ipv6.conf.default.disable_ipv6=0
ip link set d0 up
ip link add d1 type dummy
operator_interfaces <<'IFACES'
# The operator's own file.
source /etc/network/interfaces.d/*

auto lo
iface lo inet loopback

# uplink, by hand
allow-hotplug d1
iface d1 inet static
    address 192.0.2.1/24
    hwaddress ether 02:00:00:00:00:01

# not ours
iface d9 inet manual
    pre-up /bin/true
IFACES

# links_shape: per link its state, MTU and permanent global addresses;
# then the main table's static routes (added through us, or by ifupdown),
# without their protocol, which ifupdown's "ip route add" makes "boot"
# (which ip's JSON leaves out).
links_shape() {
  for n in d0 d0.70 d1; do
    ip -j addr show dev "$n" | jq -r '.[0] | "\(.ifname) up=\(.flags | index("UP") != null) mtu=\(.mtu) addrs=\([.addr_info[] | select(.scope == "global") | "\(.local)/\(.prefixlen)"] | sort | join(","))"'
  done
  for fam in -4 -6; do
    ip -j "$fam" route show table main | jq -r '.[] | select(.protocol == "static" or .protocol == "boot" or .protocol == null) |
      "route \(.dst) via=\(.gateway // "-") dev=\(.dev) metric=\(.metric // 0)"'
  done | sort
}

begin "server starts"
start_server

begin "links are changed over the API"
expect_api "d0 MTU" 200 POST /api/interfaces/d0/mtu '{"mtu":9000}'
expect_api "d0 first address" 200 POST /api/interfaces/d0/ip '{"ip":"10.70.0.1/24"}'
expect_api "d0 second address" 200 POST /api/interfaces/d0/ip '{"ip":"10.71.0.1/24"}'
expect_api "d0 IPv6 address" 200 POST /api/interfaces/d0/ip '{"ip":"2001:db8:70::1/64"}'
expect_api "VLAN on d0" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":70,"ip_address":"10.72.0.1/24","auto_up":true}'
expect_api "VLAN IPv6 address" 200 POST /api/interfaces/d0.70/ip '{"ip":"2001:db8:72::1/64"}'
expect_api "d1 left down" 200 POST /api/interfaces/d1/state '{"state":"down"}'
expect_api "default route" 201 POST /api/routes '{"destination":"default","gateway":"10.70.0.254","interface":"d0"}'
expect_api "route through d0" 201 POST /api/routes '{"destination":"10.80.0.0/16","gateway":"10.70.0.2","interface":"d0"}'
expect_api "IPv6 route through d0" 201 POST /api/routes '{"destination":"2001:db8:80::/48","gateway":"2001:db8:70::2","interface":"d0"}'
expect_api "route through the VLAN" 201 POST /api/routes '{"destination":"10.90.0.0/16","gateway":"10.72.0.2","interface":"d0.70"}'
expect_api "IPv6 route through the VLAN" 201 POST /api/routes '{"destination":"2001:db8:90::/48","gateway":"2001:db8:72::2","interface":"d0.70"}'
links_shape >"$WORK/before"
cp "$WORK/before" "$CORVANE_OUT/persist-before"

begin "the preview shows the change, the save writes it"
expect_api "preview" 200 GET /api/debian/preview
expect_eq "managed" "$(body_field '.managed | join(" ")')" "d0 d0.70 d1"
expect_eq "diff of the main file" "$(body_field '[.files[].path] | index("/etc/network/interfaces") != null')" true
expect_api "apply" 200 POST /api/debian/apply
cp /etc/network/interfaces "$CORVANE_OUT/persist-interfaces"
cp /etc/network/interfaces.d/vlans.cfg "$CORVANE_OUT/persist-vlans.cfg"
check "the operator's copy" grep -q "^allow-hotplug d1" /etc/network/interfaces.corvane-bak
expect_eq "head kept" "$(head -6 /etc/network/interfaces)" "$(head -6 /etc/network/interfaces.corvane-bak)"
check "the other stanza kept" grep -q -x "iface d9 inet manual" /etc/network/interfaces
check_not "no hotplug for the link left down" grep -q "allow-hotplug d1" /etc/network/interfaces
check "one stanza for d1" sh -c '[ "$(grep -c "^iface d1 " /etc/network/interfaces)" = 1 ]'

begin "ifup -a brings back the same links, addresses, MTUs, states and routes"
stop_server
ip link del d0.70
ip addr flush dev d0
ip addr flush dev d1
ip link set d0 down mtu 1500
ip link set d1 down
ip route flush proto static 2>/dev/null || true
ifup_matches links_shape persist-ifup.log links
cp "$WORK/after" "$CORVANE_OUT/persist-after"
