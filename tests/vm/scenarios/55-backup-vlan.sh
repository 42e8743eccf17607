# Backup and restore of VLANs on a real 802.1Q kernel: a backup's VLAN made
# again after it was deleted, with its ID, parent, MTU, state, addresses and
# metadata, and a VLAN the backup lacks deleted, under a checkpoint whose
# rollback takes the restore back; then the backup moved to another parent
# through a rename. A bond with a VLAN on it, a bridge over that VLAN and
# a VLAN on the bridge, deleted, come back in that order (the bond and the
# bridge before the VLANs, the VLAN port joining after), and go again with
# the rollback.

ip link set d0 up

begin "server starts"
check "a second parent" ip link add d1 type dummy
check "d1 up" ip link set d1 up
start_server

begin "a backup holds the VLAN"
expect_api "create d0.7" 201 POST /api/vlans \
  '{"parent_name":"d0","vlan_id":7,"mtu":1400,"ip_address":"10.7.0.1/24","role":"LAN","description":"kept","auto_up":true}'
expect_api "second address" 200 POST /api/interfaces/d0.7/ip '{"ip":"10.7.1.1/16"}'
kept_vlan=$(kernel_vlan d0.7)
kept_addresses=$(ipv4_of d0.7)
expect_eq "kernel" "$kept_vlan" "vlan 7 d0 1400 UP"
expect_api "backup" 200 GET /api/backup
backup=$BODY
expect_eq "vlans" "$(body_field '.vlans | tojson')" \
  '[{"addresses":["10.7.0.1/24","10.7.1.1/16"],"mtu":1400,"name":"d0.7","parent":"d0","state":"up","vlan_id":7}]'

begin "restored after the VLAN was deleted and another made"
expect_api "delete d0.7" 200 DELETE /api/vlans/d0.7
expect_api "create d0.8" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":8}'
expect_api "restore" 200 POST /api/restore "$backup"
expect_eq "checkpoint" "$(body_field '.checkpoint | type')" object
expect_eq "first change" "$(body_field '.changes[0].item')" "delete VLAN d0.8"
expect_eq "kernel" "$(kernel_vlan d0.7)" "$kept_vlan"
expect_eq "addresses" "$(ipv4_of d0.7)" "$kept_addresses"
expect_eq "role" "$(meta_role d0.7)" LAN
check_not "d0.8 deleted" link_exists d0.8

begin "the restore's checkpoint takes it back"
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(body_field '.failed | length')" 0
check_not "d0.7 gone" link_exists d0.7
check "d0.8 back" link_exists d0.8

begin "a rename moves the backup to another parent"
expect_api "delete d0.8" 200 DELETE /api/vlans/d0.8
renamed=$(printf '%s' "$backup" | jq -c '. + {rename: {d0: "d1"}}')
expect_api "restore" 200 POST /api/restore "$renamed"
expect_eq "missing" "$(body_field '.missing | length')" 0
expect_eq "kernel" "$(kernel_vlan d1.7)" "vlan 7 d1 1400 UP"
expect_eq "addresses" "$(ipv4_of d1.7)" "$kept_addresses"
expect_eq "role" "$(meta_role d1.7)" LAN
check_not "nothing on d0" link_exists d0.7
expect_api "keep" 200 POST /api/checkpoint/confirm

begin "a bond, a VLAN on it, a bridge over that VLAN and a VLAN on the bridge come back"
check "bonding module" load_masters
check "members" sh -c 'ip link add b1 type dummy && ip link add b2 type dummy'
expect_api "create bond0" 201 POST /api/bonds '{"name":"bond0","mode":"active-backup","members":["b1","b2"],"miimon":50}'
expect_api "VLAN on bond0" 201 POST /api/vlans '{"parent_name":"bond0","vlan_id":5,"auto_up":true}'
expect_api "bridge over it" 201 POST /api/bridges '{"name":"brv","ports":["bond0.5"],"stp":false,"vlan_filtering":false}'
expect_api "VLAN on brv" 201 POST /api/vlans '{"parent_name":"brv","vlan_id":3,"auto_up":true}'
expect_api "backup" 200 GET /api/backup
bonded=$BODY
expect_eq "bonds" "$(body_field '.bonds | tojson')" \
  '[{"lacp_rate":"slow","members":["b1","b2"],"miimon":50,"mode":"active-backup","name":"bond0","xmit_hash_policy":"layer2"}]'
expect_eq "bridges" "$(body_field '.bridges | tojson')" '[{"name":"brv","ports":["bond0.5"],"stp":false,"vlan_filtering":false}]'
expect_api "delete brv.3" 200 DELETE /api/vlans/brv.3
expect_api "delete brv" 200 DELETE /api/bridges/brv
expect_api "delete bond0.5" 200 DELETE /api/vlans/bond0.5
expect_api "delete bond0" 200 DELETE /api/bonds/bond0
expect_api "dry run" 200 POST '/api/restore?dry_run=1' "$bonded"
expect_eq "missing" "$(body_field '.missing | length')" 0
expect_api "restore" 200 POST /api/restore "$bonded"
expect_eq "first changes" "$(body_field '[.changes[0:4][] | .item] | join("; ")')" \
  "make bond bond0 (mode active-backup, miimon 50, lacp_rate slow, xmit_hash_policy layer2) with members b1, b2; make bridge brv (stp off, vlan_filtering off) with ports bond0.5; create VLAN bond0.5 on bond0 with id 5, MTU 1500; create VLAN brv.3 on brv with id 3, MTU 1500"
expect_eq "kernel mode" "$(cat /sys/class/net/bond0/bonding/mode)" "active-backup 1"
expect_eq "kernel members" "$(cat /sys/class/net/bond0/bonding/slaves)" "b1 b2"
expect_eq "VLAN on the bond" "$(kernel_vlan bond0.5)" "vlan 5 bond0 1500 UP"
expect_eq "the bridge's port" "$(ip -j link show dev bond0.5 | jq -r '.[0].master')" brv
expect_eq "VLAN on the bridge" "$(kernel_vlan brv.3)" "vlan 3 brv 1500 UP"
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(body_field '.failed | length')" 0
for l in bond0 bond0.5 brv brv.3; do check_not "$l gone" link_exists "$l"; done
check "clean up" sh -c 'ip link del b1 && ip link del b2 && ip link del d1'
