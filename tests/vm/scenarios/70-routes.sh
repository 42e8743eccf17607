# Static routes through the API on Debian 12's kernel: added with protocol
# static, IPv4 and IPv6 (a link-local gateway with its link), refused when
# there already or when the link is down, deleted, and taken away again by
# a checkpoint's rollback.

route_of() { ip -j "$1" route show "$2" table main | jq -r '.[0] | "\(.gateway // "-") \(.dev) \(.protocol)"'; }

begin "set-up: d0 up with an address of each family"
check "IPv6 module" load_ipv6
check "d0 up" ip link set d0 up
check "IPv4 address" ip addr add 10.60.0.1/24 dev d0
check "IPv6 address" ip -6 addr add 2001:db8:60::1/64 dev d0 nodad
start_server

begin "add IPv4 and IPv6 routes"
expect_api "IPv4" 201 POST /api/routes '{"destination":"10.61.0.0/24","gateway":"10.60.0.2"}'
expect_eq "IPv4 in the table" "$(route_of -4 10.61.0.0/24)" "10.60.0.2 d0 static"
expect_api "IPv6 via link-local" 201 POST /api/routes '{"destination":"2001:db8:61::/64","gateway":"fe80::2","interface":"d0"}'
expect_eq "IPv6 in the table" "$(route_of -6 2001:db8:61::/64)" "fe80::2 d0 static"
expect_api "the same again" 409 POST /api/routes '{"destination":"10.61.0.0/24","gateway":"10.60.0.2"}'

begin "delete them"
expect_api "IPv4" 200 DELETE /api/routes '{"destination":"10.61.0.0/24","gateway":"10.60.0.2"}'
expect_api "IPv6" 200 DELETE /api/routes '{"destination":"2001:db8:61::/64","gateway":"fe80::2","interface":"d0"}'
expect_eq "table" "$(ip -j route show 10.61.0.0/24 | jq length) $(ip -j -6 route show 2001:db8:61::/64 | jq length)" "0 0"
expect_api "gone" 404 DELETE /api/routes '{"destination":"10.61.0.0/24","gateway":"10.60.0.2"}'

begin "a link set down takes no route"
check "d0 down" ip link set d0 down
expect_api "device route" 409 POST /api/routes '{"destination":"10.62.0.0/24","interface":"d0"}'
expect_eq "says what to do" "$(body_field '.message | contains("set d0 up first")')" true
check "d0 up" ip link set d0 up

begin "a rollback takes an added route away"
expect_api "open" 201 POST /api/checkpoint '{"timeout":120}'
expect_api "add" 201 POST /api/routes '{"destination":"10.63.0.0/24","gateway":"10.60.0.3","metric":5}'
expect_api "rollback" 200 POST /api/checkpoint/rollback
expect_eq "failed steps" "$(body_field '.failed | length')" 0
expect_eq "table" "$(ip -j route show 10.63.0.0/24 | jq length)" 0

begin "server stops cleanly on SIGTERM"
check "server exits 0" stop_server
