# IP forwarding through the API on Debian 12's kernel: the switches in
# /proc/sys and the sysctl.d file, first on a kernel without IPv6 (its
# module not loaded: no /proc/sys/net/ipv6, as after booting with
# ipv6.disable=1), then with it. Linux 6.1 answers a write of "1\n" to the
# IPv6 switch with a count of 1 once the value changes.

SYSCTL_CONF=$WORK/sysctl.d/90-corvane-router-forwarding.conf

# The settings of the sysctl.d file, comments left out, ";" after each.
settings() { grep -v '^#' "$SYSCTL_CONF" 2>/dev/null | tr '\n' ';'; }
switch() { cat "/proc/sys/net/$1" 2>/dev/null || echo absent; }
v4() { switch ipv4/ip_forward; }
v6() { switch ipv6/conf/all/forwarding; }

begin "server starts on a kernel without IPv6"
check "no IPv6 switches" test ! -e /proc/sys/net/ipv6
start_server -sysctl-conf "$SYSCTL_CONF" -firewall "$WORK/fw/firewall.json" -nftables-conf "$WORK/nftables.conf"

begin "without IPv6: on switches IPv4 and keeps it; IPv6 is reported absent"
expect_api "on" 200 PUT /api/firewall/forwarding '{"enabled":true}'
expect_eq "answer" "$(body_field tojson)" '{"success":true,"ipv4":true,"ipv6":false,"absent":["ipv6"]}'
expect_eq "IPv4 switch" "$(v4)" 1
expect_eq "sysctl.d file" "$(settings)" "net.ipv4.ip_forward = 1;"
expect_api "status" 200 GET /api/firewall
expect_eq "status" "$(body_field '.forwarding | tojson')" '{"ipv4":true,"ipv6":false,"absent":["ipv6"]}'

begin "without IPv6: off"
expect_api "off" 200 PUT /api/firewall/forwarding '{"enabled":false}'
expect_eq "answer" "$(body_field tojson)" '{"success":true,"ipv4":false,"ipv6":false,"absent":["ipv6"]}'
expect_eq "IPv4 switch" "$(v4)" 0
expect_eq "sysctl.d file" "$(settings)" "net.ipv4.ip_forward = 0;"

begin "IPv6 module loads"
check "insmod ipv6" load_ipv6
expect_eq "IPv6 switch" "$(v6)" 0

begin "with IPv6: on switches both families and keeps them"
expect_api "on" 200 PUT /api/firewall/forwarding '{"enabled":true}'
expect_eq "answer" "$(body_field tojson)" '{"success":true,"ipv4":true,"ipv6":true,"absent":[]}'
expect_eq "switches" "$(v4) $(v6)" "1 1"
expect_eq "sysctl.d file" "$(settings)" "net.ipv4.ip_forward = 1;net.ipv6.conf.all.forwarding = 1;"
expect_api "status" 200 GET /api/firewall
expect_eq "status" "$(body_field '.forwarding | tojson')" '{"ipv4":true,"ipv6":true,"absent":[]}'

begin "with IPv6: on again changes nothing and succeeds"
expect_api "on" 200 PUT /api/firewall/forwarding '{"enabled":true}'
expect_eq "switches" "$(v4) $(v6)" "1 1"

begin "with IPv6: off switches both families and keeps them"
expect_api "off" 200 PUT /api/firewall/forwarding '{"enabled":false}'
expect_eq "answer" "$(body_field tojson)" '{"success":true,"ipv4":false,"ipv6":false,"absent":[]}'
expect_eq "switches" "$(v4) $(v6)" "0 0"
expect_eq "sysctl.d file" "$(settings)" "net.ipv4.ip_forward = 0;net.ipv6.conf.all.forwarding = 0;"

begin "server stops cleanly on SIGTERM"
check "server exits 0" stop_server
