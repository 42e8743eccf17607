# A checkpoint's rollback on a real 802.1Q kernel: a VLAN made inside the
# checkpoint is deleted again, one deleted inside it is made again with its
# ID, parent, MTU, addresses, state and metadata, and a VLAN made elsewhere
# is left alone.

ip link set d0 mtu 9000 up

# addresses_of NAME: every address but link-local ones, with peer,
# broadcast and label.
addresses_of() {
  ip -j addr show dev "$1" 2>/dev/null |
    jq -r '[.[0].addr_info[] | select(.scope != "link") |
      "\(.local)/\(.prefixlen) \(.address // "-") \(.broadcast // "-") \(.label // "-")"] | join(", ")'
}

# wait_closed: polls until no checkpoint is open (at most 30 s); the last
# answer is in BODY.
wait_closed() {
  _i=0
  while [ $_i -lt 300 ]; do
    api GET /api/checkpoint
    [ "$(body_field .checkpoint)" = null ] && return 0
    sleep 0.1
    _i=$((_i + 1))
  done
  fail "the checkpoint was still open after 30 s: $BODY"
  return 1
}

begin "server starts"
start_server

begin "a VLAN with addresses and metadata exists before the checkpoint"
expect_api "create d0.7" 201 POST /api/vlans \
  '{"parent_name":"d0","vlan_id":7,"mtu":1400,"ip_address":"10.7.0.1/24","role":"Guest","description":"kept","auto_up":true}'
check "peer address" ip addr add 10.77.0.1 peer 10.77.0.2/32 dev d0.7 label d0.7:p
expect_api "second address" 200 POST /api/interfaces/d0.7/ip '{"ip":"10.7.1.1/16"}'
kept_vlan=$(kernel_vlan d0.7)
kept_addresses=$(addresses_of d0.7)
kept_meta=$(jq -c '.interfaces["d0.7"]' "$META")
expect_eq "kernel" "$kept_vlan" "vlan 7 d0 1400 UP"
case "$kept_addresses" in
*"10.7.0.1/24 - 10.7.0.255 d0.7"*"10.77.0.1/32 10.77.0.2 - d0.7:p"*"10.7.1.1/16"*) ;;
*) fail "addresses: got '$kept_addresses'" ;;
esac

begin "inside a checkpoint a VLAN is made and another deleted"
expect_api "open" 201 POST /api/checkpoint '{"timeout":10}'
id=$(body_field .id)
expect_api "create d0.8" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":8,"ip_address":"10.8.0.1/24","auto_up":true}'
expect_api "delete d0.7" 200 DELETE /api/vlans/d0.7
check_not "d0.7 is gone" link_exists d0.7
check "a VLAN made elsewhere" ip link add link d0 name other.9 type vlan id 9
check "the checkpoint records the new VLAN" jq -e '.created_vlans == ["d0.8"]' /run/corvane-router/checkpoint.json

begin "the rollback at the deadline deletes the new VLAN and makes the old one again"
wait_closed
expect_eq "rolled back" "$(body_field .last_rollback.checkpoint)" "$id"
expect_eq "reason" "$(body_field .last_rollback.reason)" timeout
expect_eq "failed steps" "$(body_field '.last_rollback.failed | length')" 0
check_not "d0.8 is gone" link_exists d0.8
expect_eq "d0.7 kernel" "$(kernel_vlan d0.7)" "$kept_vlan"
expect_eq "d0.7 addresses" "$(addresses_of d0.7)" "$kept_addresses"
expect_eq "d0.7 metadata" "$(jq -c '.interfaces["d0.7"]' "$META")" "$kept_meta"
check_not "no metadata for d0.8" meta_has d0.8
expect_eq "the VLAN made elsewhere stays" "$(kernel_vlan other.9)" "vlan 9 d0 9000 DOWN"
check_not "the checkpoint file is gone" test -e /run/corvane-router/checkpoint.json

begin "a rollback on request: VLAN made again the same way and set down, parent MTU changed"
expect_api "open" 201 POST /api/checkpoint '{"timeout":600}'
expect_api "delete d0.7" 200 DELETE /api/vlans/d0.7
expect_api "create d0.7 again, down" 201 POST /api/vlans '{"parent_name":"d0","vlan_id":70,"name":"d0.7","mtu":1300}'
expect_api "parent MTU" 200 POST /api/interfaces/d0/mtu '{"mtu":1200}'
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(body_field '.failed | length')" 0
expect_eq "d0 MTU" "$(link_mtu d0)" 9000
expect_eq "d0.7 kernel" "$(kernel_vlan d0.7)" "$kept_vlan"
expect_eq "d0.7 addresses" "$(addresses_of d0.7)" "$kept_addresses"
expect_eq "d0.7 metadata" "$(jq -c '.interfaces["d0.7"]' "$META")" "$kept_meta"
