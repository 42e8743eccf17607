# VLAN lifecycle over HTTP against the real server on a real 802.1Q kernel:
# creation, every failure row with nothing left behind, deletion, and
# parallel creations and deletions.

ip link set d0 mtu 9000 up

# vlan_post NAME_FOR_LOGS BODY: POST /api/vlans, expecting 201.
create_ok() {
  expect_api "create $1" 201 POST /api/vlans "$2"
}

# A failing creation must leave the links and the metadata as they were.
# watch_links records link events so a case can prove that a link was never
# made at all, not only removed again. A short-lived dummy link marks the
# start and the end of the recording: the kernel delivers events in order, so
# once the end mark is read every event of the request has been read too.
mark_links() {
  ip link add "$1" type dummy && ip link del "$1"
  _i=0
  while ! grep -q "^Deleted [0-9]*: $1:" "$WORK/monitor" 2>/dev/null && [ $_i -lt 100 ]; do
    sleep 0.1
    _i=$((_i + 1))
  done
}
watch_links() {
  ip -o monitor link >"$WORK/monitor" 2>&1 &
  monitor_pid=$!
  mark_links wstart
}
unwatch_links() {
  mark_links wend
  kill "$monitor_pid" 2>/dev/null
  wait "$monitor_pid" 2>/dev/null
  grep -q "^Deleted [0-9]*: wend:" "$WORK/monitor" || fail "link event recording did not work: $(head -c 300 "$WORK/monitor")"
}

begin "server starts"
start_server

begin "GET /api/vlans without VLANs answers null"
expect_api "list" 200 GET /api/vlans
expect_eq "body" "$BODY" null

begin "empty name gives PARENT.ID; MTU 0 takes the parent's 9000; auto_up sets it up"
create_ok d0.100 '{"parent_name":"d0","vlan_id":100,"auto_up":true}'
expect_eq "answer" "$(answer_vlan)" "d0.100 vlan 100 d0 9000 UP VLAN"
expect_eq "kernel" "$(kernel_vlan d0.100)" "vlan 100 d0 9000 UP"
check "metadata file valid" meta_valid
expect_eq "metadata role" "$(meta_role d0.100)" VLAN

begin "custom name with MTU, role and description"
create_ok guest '{"parent_name":"d0","vlan_id":30,"name":"guest","mtu":1400,"role":"Guest","description":"Visitors <wifi> & co","auto_up":true}'
expect_eq "answer" "$(answer_vlan)" "guest vlan 30 d0 1400 UP Guest"
expect_eq "answer description" "$(body_field .description)" "Visitors <wifi> & co"
expect_eq "kernel" "$(kernel_vlan guest)" "vlan 30 d0 1400 UP"
expect_eq "metadata entry" "$(jq -c '.interfaces.guest' "$META")" '{"role":"Guest","description":"Visitors <wifi> & co"}'

begin "vlanNN name"
create_ok vlan42 '{"parent_name":"d0","vlan_id":42,"name":"vlan42","auto_up":true}'
expect_eq "answer" "$(answer_vlan)" "vlan42 vlan 42 d0 9000 UP VLAN"
expect_eq "kernel" "$(kernel_vlan vlan42)" "vlan 42 d0 9000 UP"

begin "auto_up false leaves the link down; a negative MTU means the parent's"
create_ok d0.101 '{"parent_name":"d0","vlan_id":101,"auto_up":false,"mtu":-5}'
expect_eq "answer" "$(answer_vlan)" "d0.101 vlan 101 d0 9000 DOWN VLAN"
expect_eq "kernel" "$(kernel_vlan d0.101)" "vlan 101 d0 9000 DOWN"

begin "address with white space around it is added without it"
create_ok d0.102 "$(printf '{"parent_name":"d0","vlan_id":102,"ip_address":" \\t10.1.2.3/24 \\n","auto_up":true}')"
expect_eq "answer ipv4" "$(body_field '.ipv4 | join(" ")')" 10.1.2.3/24
expect_eq "kernel addresses" "$(ipv4_of d0.102)" 10.1.2.3/24

begin "address of white space only means none"
create_ok d0.103 '{"parent_name":"d0","vlan_id":103,"ip_address":"   ","auto_up":true}'
expect_eq "answer ipv4" "$(body_field .ipv4)" null
expect_eq "kernel addresses" "$(ipv4_of d0.103)" ""

begin "VLAN IDs 1 and 4094 are accepted"
create_ok d0.1 '{"parent_name":"d0","vlan_id":1}'
expect_eq "kernel VLAN ID 1" "$(vlan_id d0.1)" 1
create_ok d0.4094 '{"parent_name":"d0","vlan_id":4094}'
expect_eq "kernel VLAN ID 4094" "$(vlan_id d0.4094)" 4094

begin "GET /api/vlans lists exactly the kernel's VLANs"
expect_api "list" 200 GET /api/vlans
expect_eq "names" "$(body_field '[.[].name] | sort | join(" ")')" \
  "$(ip -j -d link show type vlan | jq -r '[.[].ifname] | sort | join(" ")')"

begin "the link event recording sees a VLAN being made"
watch_links
create_ok d0.77 '{"parent_name":"d0","vlan_id":77}'
unwatch_links
check "event for d0.77 recorded" grep -q " d0.77@d0:" "$WORK/monitor"
expect_api "delete d0.77" 200 DELETE /api/vlans/d0.77

# Failure rows: description|status|body|expected message ("PREFIX*" matches
# the start only)|name that must never appear in a link event (or -).
# An IPv6 address is refused by the kernel once IPv6 is disabled on new links.
sysctl -q -w net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
failures() {
  cat <<'EOF'
VLAN ID 0|400|{"parent_name":"d0","vlan_id":0}|parent_name and valid vlan_id (1-4094) are required|d0.0
VLAN ID missing|400|{"parent_name":"d0"}|parent_name and valid vlan_id (1-4094) are required|-
negative VLAN ID|400|{"parent_name":"d0","vlan_id":-3}|parent_name and valid vlan_id (1-4094) are required|-
parent name missing|400|{"vlan_id":5}|parent_name and valid vlan_id (1-4094) are required|-
VLAN ID as text|400|{"parent_name":"d0","vlan_id":"5"}|invalid request body|d0.5
body not JSON|400|{"parent_name":|invalid request body|-
VLAN ID 4095|500|{"parent_name":"d0","vlan_id":4095}|VLAN ID must be between 1 and 4094, got 4095|d0.4095
parent missing|500|{"parent_name":"nope0","vlan_id":5}|parent interface "nope0" not found: *|nope0.5
name taken by a non-VLAN link|500|{"parent_name":"d0","vlan_id":7,"name":"lo"}|interface "lo" already exists|-
name taken by a VLAN (default name)|500|{"parent_name":"d0","vlan_id":100}|interface "d0.100" already exists|-
name taken by a VLAN (other ID)|500|{"parent_name":"d0","vlan_id":8,"name":"guest"}|interface "guest" already exists|-
address without prefix length|500|{"parent_name":"d0","vlan_id":9,"ip_address":" 10.9.9.9 ","auto_up":true}|invalid IP address " 10.9.9.9 ": invalid CIDR address: 10.9.9.9|d0.9
address not an address|500|{"parent_name":"d0","vlan_id":9,"ip_address":"garbage/24"}|invalid IP address "garbage/24": invalid CIDR address: garbage/24|d0.9
MTU beyond 32 bits|500|{"parent_name":"d0","vlan_id":10,"mtu":4294968796}|invalid MTU size: 4294968796|d0.10
MTU above the parent's, refused by the kernel|500|{"parent_name":"d0","vlan_id":11,"mtu":9001}|failed to create VLAN link: *|-
address refused by the kernel|500|{"parent_name":"d0","vlan_id":12,"ip_address":"2001:db8::1/64","auto_up":true}|failed to assign IP to VLAN: *|-
EOF
}
links_before=$(other_links)
meta_before=$(meta_keys)
failures >"$WORK/failures"
while IFS='|' read -r what status body message never; do
  begin "failure: $what"
  [ "$never" != - ] && watch_links
  expect_api "$what" "$status" POST /api/vlans "$body"
  case "$message" in
    *\*) prefix=${message%\*}
         got=$(body_field .message)
         case "$got" in
           "$prefix"*) ;;
           *) fail "error message: got '$got', want prefix '$prefix'" ;;
         esac ;;
    *) expect_error_message "$message" ;;
  esac
  if [ "$never" != - ]; then
    unwatch_links
    if grep -q " ${never}[:@]" "$WORK/monitor"; then
      fail "link $never was made (and removed): $(tr '\n' ' ' <"$WORK/monitor" | head -c 300)"
    fi
  fi
  expect_eq "links left behind" "$(other_links)" "$links_before"
  expect_eq "metadata entries" "$(meta_keys)" "$meta_before"
done <"$WORK/failures"
sysctl -q -w net.ipv6.conf.default.disable_ipv6=0 2>/dev/null

begin "deletion removes the link and its metadata entry"
expect_api "delete" 200 DELETE /api/vlans/d0.101
expect_eq "body" "$BODY" '{"name":"d0.101","success":true}'
check_not "link gone" link_exists d0.101
check_not "metadata entry gone" meta_has d0.101
check "metadata file valid" meta_valid

begin "deleting a missing VLAN answers 500 with the lookup's text"
expect_api "delete" 500 DELETE /api/vlans/nope.1
got=$(body_field .message)
case "$got" in
  "interface nope.1 not found: "*) ;;
  *) fail "message: got '$got'" ;;
esac

begin "deleting a link that is not a VLAN is refused and changes nothing"
expect_api "delete" 500 DELETE /api/vlans/d0
expect_error_message "interface d0 is not recognized as a VLAN interface"
check "d0 still there" link_exists d0

begin "20 parallel creations of distinct VLANs all succeed"
links_before=$(other_links)
meta_before=$(meta_keys)
for i in $(seq 200 219); do
  curl -sS -m 30 -o /dev/null -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"parent_name\":\"d0\",\"vlan_id\":$i,\"ip_address\":\"10.2.$((i - 200)).1/24\",\"description\":\"bulk $i\",\"auto_up\":true}" \
    "$BASE/api/vlans" >"$WORK/par.$i" 2>&1 &
  pids="$pids $!"
done
wait $pids
pids=""
for i in $(seq 200 219); do
  expect_eq "status of d0.$i" "$(cat "$WORK/par.$i")" 201
done
# One dump for all twenty: name, VLAN ID, parent and address per line.
ip -j -d addr show type vlan | jq -r '.[] | select(.ifname | startswith("d0.2")) |
  "\(.ifname) \(.linkinfo.info_data.id) \(.link) \([.addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | join(","))"' |
  sort >"$WORK/par.got"
for i in $(seq 200 219); do echo "d0.$i $i d0 10.2.$((i - 200)).1/24"; done | sort >"$WORK/par.want"
check "kernel holds the twenty VLANs with their addresses" cmp -s "$WORK/par.got" "$WORK/par.want" ||
  fail "kernel: $(diff "$WORK/par.want" "$WORK/par.got" | tr '\n' ' ')"
check "metadata file valid" meta_valid
want=$(printf '%s\n' $meta_before $(seq -f 'd0.%g' 200 219) | sort | tr '\n' ' ' | sed 's/ $//')
expect_eq "metadata entries" "$(meta_keys | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')" "$want"
expect_eq "metadata descriptions" \
  "$(jq -r '.interfaces | to_entries[] | select(.key | startswith("d0.2")) | "\(.key)=\(.value.description)"' "$META" | sort | tr '\n' ' ')" \
  "$(for i in $(seq 200 219); do echo "d0.$i=bulk $i"; done | sort | tr '\n' ' ')"

begin "20 parallel deletions all succeed"
for i in $(seq 200 219); do
  curl -sS -m 30 -o /dev/null -w '%{http_code}\n' -X DELETE "$BASE/api/vlans/d0.$i" >"$WORK/par.$i" 2>&1 &
  pids="$pids $!"
done
wait $pids
pids=""
for i in $(seq 200 219); do
  expect_eq "status of d0.$i" "$(cat "$WORK/par.$i")" 200
done
expect_eq "links" "$(other_links)" "$links_before"
check "metadata file valid" meta_valid
expect_eq "metadata entries" "$(meta_keys)" "$meta_before"

begin "two parallel creations of the same VLAN give exactly one 201"
for round in 1 2 3 4 5; do
  id=$((300 + round))
  for n in a b; do
    curl -sS -m 30 -o "$WORK/race.$n.body" -w '%{http_code}\n' -X POST -H 'Content-Type: application/json' \
      --data-binary "{\"parent_name\":\"d0\",\"vlan_id\":$id,\"auto_up\":true}" \
      "$BASE/api/vlans" >"$WORK/race.$n" 2>&1 &
    pids="$pids $!"
  done
  wait $pids
  pids=""
  codes=$(cat "$WORK/race.a" "$WORK/race.b" | sort | tr '\n' ' ')
  expect_eq "round $round statuses" "$codes" "201 500 "
  for n in a b; do
    if [ "$(cat "$WORK/race.$n")" = 500 ]; then
      m=$(jq -r .message "$WORK/race.$n.body")
      case "$m" in
        "interface \"d0.$id\" already exists" | "failed to create VLAN link: file exists") ;;
        *) fail "round $round loser message: '$m'" ;;
      esac
    fi
  done
  expect_eq "round $round kernel VLAN ID" "$(vlan_id d0.$id)" "$id"
  check "round $round metadata entry" meta_has "d0.$id"
done
check "metadata file valid" meta_valid

begin "server is still serving and stops cleanly on SIGTERM"
expect_api "list" 200 GET /api/vlans
check "server exits 0" stop_server
