# Bridges and bonds come back at boot: a VLAN-aware bridge over two ports
# and two bonds (802.3ad and active-backup) made through the API, with
# addresses on the masters and VLANs on the bridge and on a bond, saved
# into an operator's /etc/network/interfaces that reads interfaces.d at its
# top (Debian's own shape) and holds a static stanza of a future bond
# member and the operator's own option of a bridge (bridge-maxwait 0, which
# also spares the STP bridge bridge-utils' wait at boot); everything put back
# as after a reboot, then Debian's `ifup -a`
# (bridge-utils, ifenslave, vlan) must bring back the same links, members,
# options, VLANs and addresses. ifup brings up the parent of a dotted name
# (br0.20) first by itself, but a VLAN named otherwise (vlan10, guest) is
# brought up where its auto line is read: its bridge or bond must be above.

load_masters || {
  echo "vm-fail: [setup] bridge and bonding modules" >&2
  exit 1
}
sysctl -q -w net.ipv6.conf.all.disable_ipv6=0
sysctl -q -w net.ipv6.conf.default.disable_ipv6=0
for l in p1 p2 m1 m2 m3 m4 m5 m6; do ip link add "$l" type dummy && ip link set "$l" up; done
operator_interfaces <<'IFACES'
# The operator's own file.
source /etc/network/interfaces.d/*

auto lo
iface lo inet loopback

# first uplink, by hand
allow-hotplug m1
iface m1 inet static
    address 192.0.2.9/24
    hwaddress ether 02:00:00:00:76:01

# no wait at boot for STP's forwarding state
iface br1 inet manual
    bridge-maxwait 0
IFACES

# shape: per link its state, MTU, master and global addresses; then each
# bridge's and bond's options as the kernel holds them.
shape() {
  for n in br0 br0.20 guest p1 p2 bond0 vlan10 m1 m2 bond1 m3 m4 br1 bond2 m5 m6; do
    ip -j addr show dev "$n" 2>/dev/null | jq -r '.[0] | "\(.ifname) up=\(.flags | index("UP") != null) mtu=\(.mtu) master=\(.master // "-") addrs=\([.addr_info[] | select(.scope == "global") | "\(.local)/\(.prefixlen)"] | sort | join(","))"'
    [ -e "/sys/class/net/$n" ] || echo "$n missing"
  done
  for b in br0 br1; do
    for f in stp_state vlan_filtering; do echo "$b $f=$(cat /sys/class/net/$b/bridge/$f 2>/dev/null)"; done
  done
  for b in bond0 bond1 bond2; do
    for f in mode miimon lacp_rate xmit_hash_policy slaves; do
      echo "$b $f=$(cat /sys/class/net/$b/bonding/$f 2>/dev/null)"
    done
  done
  for v in br0.20 guest vlan10; do echo "$v $(kernel_vlan "$v")"; done
}

begin "server starts"
start_server

begin "a bridge, two bonds, their addresses and VLANs on br0 and bond0 are made over the API"
expect_api "bridge" 201 POST /api/bridges '{"name":"br0","ports":["p1","p2"],"stp":false,"vlan_filtering":true}'
expect_api "802.3ad bond" 201 POST /api/bonds '{"name":"bond0","mode":"802.3ad","members":["m1","m2"],"miimon":100,"lacp_rate":"fast","xmit_hash_policy":"layer3+4"}'
expect_api "active-backup bond" 201 POST /api/bonds '{"name":"bond1","mode":"active-backup","members":["m3","m4"],"miimon":50}'
expect_api "bond for a bridge" 201 POST /api/bonds '{"name":"bond2","mode":"balance-xor","members":["m5","m6"],"miimon":100,"xmit_hash_policy":"layer2+3"}'
expect_api "bridge over the bond" 201 POST /api/bridges '{"name":"br1","ports":["bond2"],"stp":true}'
expect_api "address on that bridge" 200 POST /api/interfaces/br1/ip '{"ip":"10.81.0.1/24"}'
expect_api "bridge address" 200 POST /api/interfaces/br0/ip '{"ip":"10.76.0.1/24"}'
expect_api "bridge IPv6 address" 200 POST /api/interfaces/br0/ip '{"ip":"2001:db8:76::1/64"}'
expect_api "bond address" 200 POST /api/interfaces/bond0/ip '{"ip":"10.77.0.1/24"}'
expect_api "second bond address" 200 POST /api/interfaces/bond1/ip '{"ip":"10.75.0.1/24"}'
expect_api "VLAN on the bridge" 201 POST /api/vlans '{"parent_name":"br0","vlan_id":20,"ip_address":"10.78.0.1/24","auto_up":true}'
expect_api "named VLAN on the bridge" 201 POST /api/vlans '{"parent_name":"br0","vlan_id":30,"name":"guest","ip_address":"10.80.0.1/24","auto_up":true}'
expect_api "VLAN on the bond" 201 POST /api/vlans '{"parent_name":"bond0","vlan_id":10,"name":"vlan10","ip_address":"10.79.0.1/24","auto_up":true}'
shape >"$WORK/before"
cp "$WORK/before" "$CORVANE_OUT/bridges-before"
check "the bridge's options in the kernel" grep -q -x "br0 vlan_filtering=1" "$WORK/before"
check "the bond's options in the kernel" grep -q -x "bond0 lacp_rate=fast 1" "$WORK/before"

begin "the preview names them, the save writes them"
expect_api "preview" 200 GET /api/debian/preview
expect_eq "managed" "$(body_field '.managed | join(" ")')" "bond0 bond1 bond2 br0 br0.20 br1 guest m1 m2 m3 m4 m5 m6 p1 p2 vlan10"
check "the diff shows the bridge" sh -c 'printf "%s" "$1" | jq -r ".files[].diff" | grep -q "^+    bridge-ports p1 p2$"' _ "$BODY"
expect_api "apply" 200 POST /api/debian/apply
cp /etc/network/interfaces "$CORVANE_OUT/bridges-interfaces"
cp /etc/network/interfaces.d/vlans.cfg "$CORVANE_OUT/bridges-vlans.cfg"
expect_eq "the masters come up above the VLAN file's source line, bonds first" "$(sed -n 2,7p /etc/network/interfaces)" \
  "auto bond0
auto bond1
auto bond2
auto br0
auto br1
source /etc/network/interfaces.d/*"
expect_eq "the member's stanza replaced in place" "$(sed -n '/^# first uplink/,/^$/p' /etc/network/interfaces)" \
  "# first uplink, by hand
iface m1 inet manual
    hwaddress ether 02:00:00:00:76:01"
check_not "no hotplug for the member" grep -q "allow-hotplug m1" /etc/network/interfaces
check "the bond's stanza" grep -q -x "    bond-slaves m1 m2" /etc/network/interfaces
expect_eq "the operator's bridge option kept in the bridge's stanza" \
  "$(sed -n '/^iface br1 /,/^$/p' /etc/network/interfaces | grep -c -x -e '    bridge-maxwait 0' -e '    bridge-ports bond2' -e '    bridge-stp on')" 3
check "the VLAN file names its parent" grep -q -x "    vlan-raw-device bond0" /etc/network/interfaces.d/vlans.cfg

begin "ifup -a brings back the bridge, the bonds, their members, options, VLANs and addresses"
stop_server
ip link del br0.20
ip link del guest
ip link del vlan10
ip link del br0
ip link del bond0
ip link del bond1
ip link del br1
ip link del bond2
for l in p1 p2 m1 m2 m3 m4 m5 m6; do
  ip addr flush dev "$l"
  ip link set "$l" down
done
ifup_matches shape bridges-ifup.log links
cp "$WORK/after" "$CORVANE_OUT/bridges-after"
check_not "the member's old address is not back" sh -c 'ip -j addr show dev m1 | jq -r ".[0].addr_info[].local" | grep -q 192.0.2.9'

begin "a bond deleted through the API leaves the saved files at the next save"
start_server
expect_api "delete bond1" 200 DELETE /api/bonds/bond1
expect_api "apply" 200 POST /api/debian/apply
check_not "bond1's stanza gone" grep -q "bond1" /etc/network/interfaces
check "its members stay, as links of their own" grep -q -x "iface m3 inet manual" /etc/network/interfaces
check "the bridge stays" grep -q -x "auto br0" /etc/network/interfaces

begin "a bridge made and saved under a checkpoint leaves the files as they were when rolled back"
cp /etc/network/interfaces "$WORK/interfaces.before"
ip link add p3 type dummy && ip link set p3 up
expect_api "open" 201 POST /api/checkpoint '{"timeout":120}'
expect_api "bridge" 201 POST /api/bridges '{"name":"br2","ports":["p3"],"stp":false}'
expect_api "move m3 into it" 200 PUT /api/bridges/br2/ports '{"ports":["p3","m3"]}'
expect_api "apply" 200 POST /api/debian/apply
check "saved, the ports in the kernel's order" grep -q -x "    bridge-ports m3 p3" /etc/network/interfaces
expect_api "rollback" 200 POST /api/checkpoint/rollback
check "the file as before" cmp -s "$WORK/interfaces.before" /etc/network/interfaces
check_not "br2 gone" link_exists br2
stop_server
