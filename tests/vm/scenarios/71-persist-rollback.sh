# A checkpoint rolled back after a save puts the saved files back: a VLAN
# and an address made and saved under the checkpoint must not come back at
# the next boot, and `ifup -a` on the files gives the configuration from
# before the checkpoint.

printf 'auto lo\niface lo inet loopback\n' >/etc/network/interfaces
rm -rf /etc/network/interfaces.d

# shape: every link but lo, sorted: state, MTU and global IPv4 addresses.
shape() {
  ip -j addr show | jq -r '.[] | select(.ifname != "lo") |
    "\(.ifname) up=\(.flags | index("UP") != null) mtu=\(.mtu) ipv4=\([.addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | sort | join(","))"' |
    sort
}

begin "server starts"
start_server

begin "a first save"
expect_api "d0 up" 200 POST /api/interfaces/d0/state '{"state":"up"}'
expect_api "d0 address" 200 POST /api/interfaces/d0/ip '{"ip":"10.90.0.1/24"}'
expect_api "VLAN" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":90,"ip_address":"10.90.90.1/24","auto_up":true}'
expect_api "apply" 200 POST /api/debian/apply
shape >"$WORK/before"
cp /etc/network/interfaces "$WORK/interfaces.saved"
cp /etc/network/interfaces.d/vlans.cfg "$WORK/vlans.saved"

begin "changes saved under a checkpoint, then rolled back"
expect_api "open" 201 POST /api/checkpoint '{"timeout":120}'
expect_api "new VLAN" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":91,"ip_address":"10.91.0.1/24","auto_up":true}'
expect_api "second address" 200 POST /api/interfaces/d0/ip '{"ip":"10.92.0.1/24"}'
expect_api "apply" 200 POST /api/debian/apply
check "the new VLAN was saved" grep -q "^auto d0.91" /etc/network/interfaces.d/vlans.cfg
check "the address was saved" grep -q "10.92.0.1/24" /etc/network/interfaces
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(body_field '.failed | length')" 0
check "main file back" cmp -s "$WORK/interfaces.saved" /etc/network/interfaces
check "VLAN file back" cmp -s "$WORK/vlans.saved" /etc/network/interfaces.d/vlans.cfg
expect_eq "links after the rollback" "$(shape)" "$(cat "$WORK/before")"

begin "ifup -a on the files gives the configuration before the checkpoint"
stop_server
for l in $(ls /sys/class/net); do
  case $l in lo | d0) ;; *) ip link del "$l" ;; esac
done
ip addr flush dev d0
ip link set d0 down
ifup_matches shape persist-rollback-ifup.log links
