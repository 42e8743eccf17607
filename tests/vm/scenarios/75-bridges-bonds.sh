# Bridges and bonds over HTTP on a kernel with the bonding module: an
# active-backup bond failing over, 802.3ad options read back from the
# driver, VLANs on a bond and on a bridge, and the members' addresses.

load_masters || fail "bridge and bonding modules"
for l in m1 m2 m3 m4 p1 p2; do ip link add "$l" type dummy && ip link set "$l" up; done
ip addr add 10.60.0.1/24 dev m1

# bond_file BOND FILE: the driver's own view of an option.
bond_file() { cat "/sys/class/net/$1/bonding/$2" 2>/dev/null; }
# wait_active BOND WANT: polls the API until WANT is the active member (3 s).
wait_active() {
  _i=0
  while [ $_i -lt 30 ]; do
    api GET "/api/interfaces/$1"
    [ "$(body_field .active_member)" = "$2" ] && return 0
    sleep 0.1
    _i=$((_i + 1))
  done
  return 1
}

begin "server starts"
start_server

begin "an active-backup bond of two; the member's address named, not moved"
expect_api "create bond0" 201 POST /api/bonds '{"name":"bond0","mode":"active-backup","members":["m1","m2"],"miimon":50}'
expect_eq "members" "$(body_field '[.interface.members[].name] | join(" ")')" "m1 m2"
expect_eq "mode" "$(body_field .interface.mode)" active-backup
expect_eq "member addresses named" "$(printf '%s' "$BODY" | jq -c .member_addresses)" \
  '[{"name":"m1","addresses":["10.60.0.1/24"],"moved":false}]'
expect_eq "kernel mode" "$(bond_file bond0 mode)" "active-backup 1"
expect_eq "kernel miimon" "$(bond_file bond0 miimon)" 50
expect_eq "kernel members" "$(bond_file bond0 slaves)" "m1 m2"
check "members are up again" link_is_up m2
check "bond up" link_is_up bond0
check "m1 active" wait_active bond0 m1
expect_eq "member link states" "$(body_field '[.members[] | "\(.name)=\(.link)"] | join(" ")')" "m1=up m2=up"
api GET /api/interfaces/m2
expect_eq "m2's master" "$(body_field .master)" bond0

begin "the active member taken down: the other takes over"
ip link set m1 down
check "m2 becomes active" wait_active bond0 m2
expect_eq "kernel active" "$(bond_file bond0 active_slave)" m2
expect_eq "m1 link down" "$(body_field '.members[] | select(.name == "m1") | .link')" down
ip link set m1 up

begin "802.3ad options reach the driver"
expect_api "create bond1" 201 POST /api/bonds '{"name":"bond1","mode":"802.3ad","members":["m3","m4"],"miimon":100,"lacp_rate":"fast","xmit_hash_policy":"layer3+4"}'
expect_eq "kernel mode" "$(bond_file bond1 mode)" "802.3ad 4"
expect_eq "kernel lacp_rate" "$(bond_file bond1 lacp_rate)" "fast 1"
expect_eq "kernel xmit_hash_policy" "$(bond_file bond1 xmit_hash_policy)" "layer3+4 1"
expect_eq "kernel miimon" "$(bond_file bond1 miimon)" 100
expect_eq "answer options" "$(body_field '"\(.interface.mode) \(.interface.lacp_rate) \(.interface.xmit_hash_policy)"')" \
  "802.3ad fast layer3+4"

begin "members changed, then the bond deleted; members released, not deleted"
expect_api "members" 200 PUT /api/bonds/bond1/members '{"members":["m3"]}'
expect_eq "released" "$(body_field '.released | join(" ")')" m4
expect_eq "kernel members" "$(bond_file bond1 slaves)" m3
expect_api "conflict" 409 PUT /api/bonds/bond1/members '{"members":["m3","m1"]}'
expect_error_message 'members[1]: "m1" already has a master (bond0)'
expect_api "delete bond1" 200 DELETE /api/bonds/bond1
check_not "bond1 gone" link_exists bond1
check "m3 stays" link_exists m3

begin "a VLAN on the bond and one on a bridge"
expect_api "bridge" 201 POST /api/bridges '{"name":"br0","ports":["p1","p2"],"stp":false,"vlan_filtering":true}'
expect_api "VLAN on bond0" 201 POST /api/vlans '{"parent_name":"bond0","vlan_id":10,"ip_address":"10.61.0.1/24","auto_up":true}'
expect_eq "kernel" "$(kernel_vlan bond0.10)" "vlan 10 bond0 1500 UP"
expect_api "VLAN on br0" 201 POST /api/vlans '{"parent_name":"br0","vlan_id":20,"auto_up":true}'
expect_eq "kernel" "$(kernel_vlan br0.20)" "vlan 20 br0 1500 UP"
api GET /api/interfaces/br0
expect_eq "bridge ports" "$(body_field '.ports | join(" ")')" "p1 p2"
expect_eq "VLAN-aware" "$(body_field .vlan_filtering)" true
expect_eq "kernel VLAN-aware" "$(link_field br0 .linkinfo.info_data.vlan_filtering)" 1

begin "addresses move to a new bond when asked"
ip link add m5 type dummy && ip link set m5 up
ip addr add 10.62.0.1/24 dev m5
expect_api "create bond2" 201 POST /api/bonds '{"name":"bond2","mode":"balance-xor","members":["m5"],"xmit_hash_policy":"layer2+3","move_addresses":true}'
expect_eq "moved" "$(printf '%s' "$BODY" | jq -c '.member_addresses[0].moved')" true
expect_eq "on the bond" "$(ipv4_of bond2)" 10.62.0.1/24
expect_eq "off the member" "$(ipv4_of m5)" ""
expect_eq "kernel xmit_hash_policy" "$(bond_file bond2 xmit_hash_policy)" "layer2+3 2"

begin "a checkpoint rolled back after a bond and a bridge were made and a member moved"
for l in m6 m7 p3; do ip link add "$l" type dummy && ip link set "$l" up; done
ip addr add 10.63.0.1/24 dev m6
expect_api "open" 201 POST /api/checkpoint '{"timeout":600}'
expect_api "bond3" 201 POST /api/bonds '{"name":"bond3","mode":"active-backup","members":["m6","m7"],"move_addresses":true}'
expect_api "br3" 201 POST /api/bridges '{"name":"br3","ports":["p3"]}'
expect_api "p2 leaves br0" 200 PUT /api/bridges/br0/ports '{"ports":["p1"]}'
expect_api "p2 joins br3" 200 PUT /api/bridges/br3/ports '{"ports":["p3","p2"]}'
expect_eq "p2's master" "$(link_field p2 .master)" br3
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(printf '%s' "$BODY" | jq -c .failed)" "[]"
check_not "bond3 gone" link_exists bond3
check_not "br3 gone" link_exists br3
expect_eq "p2 back in br0" "$(link_field p2 .master)" br0
expect_eq "m6 free" "$(link_field m6 .master)" null
check "m6 up as it was" link_is_up m6
check "m7 up as it was" link_is_up m7
expect_eq "m6's address back" "$(ipv4_of m6)" 10.63.0.1/24

begin "server stops cleanly"
check "server exits 0" stop_server
