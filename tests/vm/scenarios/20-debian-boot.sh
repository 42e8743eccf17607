# The saved Debian file recreates every VLAN it lists: VLANs made over the
# API, POST /api/debian/apply, the links deleted as by a reboot, then
# Debian's own `ifup -a` must bring back the same links, VLAN IDs, parents,
# addresses and MTUs.

ip link set d0 mtu 9000 up
printf 'auto lo\niface lo inet loopback\n' >/etc/network/interfaces
rm -rf /etc/network/interfaces.d

# vlan_shape: one line per VLAN link, sorted: name, VLAN ID, parent, MTU
# and its IPv4 addresses (sorted, so the comparison does not depend on the
# order in which ifupdown adds them).
vlan_shape() {
  ip -j -d addr show type vlan | jq -r '.[] |
    "\(.ifname) id=\(.linkinfo.info_data.id) parent=\(.link) mtu=\(.mtu) ipv4=\([.addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | sort | join(","))"' |
    sort
}

begin "server starts"
start_server

begin "VLANs of every shape are created over the API"
while IFS='|' read -r what body; do
  expect_api "create $what" 201 POST /api/vlans "$body"
done <<'EOF'
PARENT.ID, one address, MTU 1400|{"parent_name":"d0","vlan_id":10,"ip_address":"10.10.0.1/24","mtu":1400,"role":"LAN","description":"Office","auto_up":true}
PARENT.ID, several addresses, MTU 8000|{"parent_name":"d0","vlan_id":11,"ip_address":"10.11.0.1/24","mtu":8000,"auto_up":true}
PARENT.ID without address|{"parent_name":"d0","vlan_id":12,"auto_up":true}
vlanNN name|{"parent_name":"d0","vlan_id":13,"name":"vlan13","ip_address":"10.13.0.1/24","auto_up":true}
name of the operator's choosing|{"parent_name":"d0","vlan_id":30,"name":"guest","ip_address":"10.30.0.1/24","role":"Guest","auto_up":true}
MTU 1500 on a parent of MTU 9000|{"parent_name":"d0","vlan_id":14,"ip_address":"10.14.0.1/24","mtu":1500,"auto_up":true}
no address, MTU other than the parent's|{"parent_name":"d0","vlan_id":15,"mtu":1400,"auto_up":true}
vlanNN name whose number is not the VLAN ID|{"parent_name":"d0","vlan_id":20,"name":"vlan7","ip_address":"10.20.0.1/24","auto_up":true}
custom name without address, down|{"parent_name":"d0","vlan_id":40,"name":"iot","auto_up":false}
EOF
expect_api "second address on d0.11" 200 POST /api/interfaces/d0.11/ip '{"ip":"10.11.1.1/24"}'
expect_api "third address on d0.11" 200 POST /api/interfaces/d0.11/ip '{"ip":"10.11.2.1/25"}'
vlan_shape >"$WORK/before"
expect_eq "VLAN links made" "$(cut -d' ' -f1 "$WORK/before" | tr '\n' ' ')" \
  "d0.10 d0.11 d0.12 d0.14 d0.15 guest iot vlan13 vlan7 "

begin "POST /api/debian/apply writes the file and adds the include line"
expect_api "apply" 200 POST /api/debian/apply
expect_eq "success" "$(body_field .success)" true
expect_eq "path" "$(body_field .path)" /etc/network/interfaces.d/vlans.cfg
expect_eq "message" "$(body_field .message)" "Configuration saved to /etc/network/interfaces.d/vlans.cfg"
printf '%s' "$BODY" | jq -j .content >"$WORK/content"
check "answer content is the file written" cmp -s "$WORK/content" /etc/network/interfaces.d/vlans.cfg
cp /etc/network/interfaces.d/vlans.cfg "$CORVANE_OUT/vlans.cfg"
expect_eq "main file" "$(cat /etc/network/interfaces)" "$(printf 'auto lo\niface lo inet loopback\n\n# Include extra interface configurations\nsource /etc/network/interfaces.d/*')"
for n in d0.10 d0.11 d0.12 d0.14 d0.15 guest iot vlan13 vlan7; do
  check "stanza for $n" grep -q -x "iface $n inet \(static\|manual\)" /etc/network/interfaces.d/vlans.cfg
done

begin "ifup -a recreates every VLAN with its ID, parent, addresses and MTU"
ifup_restores vlan_shape ifup.log VLANs

begin "ifdown -a removes them again"
ifdown_removes vlan_shape
