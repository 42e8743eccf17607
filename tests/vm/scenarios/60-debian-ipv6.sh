# VLAN IPv6 addresses survive a reboot: the saved file carries each VLAN's
# global IPv6 addresses in an inet6 stanza, and Debian's own `ifup -a` puts
# them back, beside the IPv4 ones, on VLANs with and without IPv4.

# IPv6 is a module in this kernel that stays loaded once loaded, so the
# scenarios that load it come last in the VM's run (name order): the others
# compare address lists that link-local addresses would change.
load_ipv6 || {
  echo "vm-fail: [setup] insmod ipv6" >&2
  exit 1
}
sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
sysctl -q -w net.ipv6.conf.default.disable_ipv6=0
ip link set d0 mtu 1500 up
printf 'auto lo\niface lo inet loopback\n' >/etc/network/interfaces
rm -rf /etc/network/interfaces.d

# v6_shape: one line per VLAN link, sorted: name and its global IPv4 and
# IPv6 addresses, sorted (the kernel's link-local ones are not ours).
v6_shape() {
  ip -j addr show type vlan | jq -r '.[] |
    "\(.ifname) v4=\([.addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | sort | join(",")) v6=\([.addr_info[] | select(.family == "inet6" and .scope == "global") | "\(.local)/\(.prefixlen)"] | sort | join(","))"' |
    sort
}

begin "server starts"
start_server

begin "VLANs with IPv6 addresses are made over the API"
expect_api "create d0.60 (IPv4)" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":60,"ip_address":"10.60.0.1/24","auto_up":true}'
expect_api "create d0.61 (no IPv4)" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":61,"auto_up":true}'
expect_api "create guest6 (custom name)" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":62,"name":"guest6","auto_up":true}'
expect_api "IPv6 on d0.60" 200 POST /api/interfaces/d0.60/ip '{"ip":"2001:db8:60::1/64"}'
expect_api "first IPv6 on d0.61" 200 POST /api/interfaces/d0.61/ip '{"ip":"2001:db8:61::1/64"}'
expect_api "second IPv6 on d0.61" 200 POST /api/interfaces/d0.61/ip '{"ip":"fd00:61::1/48"}'
expect_api "IPv6 on guest6" 200 POST /api/interfaces/guest6/ip '{"ip":"2001:db8:62::1/64"}'
v6_shape >"$WORK/before"
check "IPv6 addresses are on the links" grep -q 'd0.61 v4= v6=2001:db8:61::1/64,fd00:61::1/48' "$WORK/before"

begin "the saved file carries the inet6 stanzas"
expect_api "apply" 200 POST /api/debian/apply
cp /etc/network/interfaces.d/vlans.cfg "$CORVANE_OUT/vlans-ipv6.cfg"
for n in d0.60 d0.61 guest6; do
  check "inet6 stanza for $n" grep -q -x "iface $n inet6 static" /etc/network/interfaces.d/vlans.cfg
done
check "no link-local address saved" sh -c '! grep -qi "fe80:" /etc/network/interfaces.d/vlans.cfg'
expect_api "preview" 200 GET /api/debian/config
printf '%s' "$BODY" | jq -j .saved >"$WORK/saved"
check "the preview answer holds the file on disk" cmp -s "$WORK/saved" /etc/network/interfaces.d/vlans.cfg

begin "ifup -a brings back IPv4 and IPv6 addresses"
ifup_restores v6_shape ifup-ipv6.log addresses

begin "ifdown -a removes them again"
ifdown_removes v6_shape
