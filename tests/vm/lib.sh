# Helpers for VM scenarios, sourced by tests/vm/init inside the VM (POSIX sh).
#
# A scenario is a shell file made of cases:
#   begin "what this case shows"
#   check "the VLAN exists" ip link show d0.5
#   expect_eq "MTU" "$(link_field d0.5 .mtu)" 1500
# Each case ends with the next begin or the end of the file and is recorded
# as one line "PASS name" or "FAIL name" (with the reasons below it) in
# $CORVANE_OUT/NAME.results (NAME: the scenario's file name without .sh),
# which the runner reads after the VM halts.

RESULTS="$CORVANE_OUT/$CORVANE_NAME.results"
WORK=/run/corvane
PORT=8080
BASE="http://127.0.0.1:$PORT"
META_DIR=$WORK/meta
META=$META_DIR/metadata.json

case_name=""
case_failures=""
server_pid=""
server_started=""
server_exit=""
pids=""

_close_case() {
  [ -n "$case_name" ] || return 0
  if [ -z "$case_failures" ]; then
    _verdict=PASS
  else
    _verdict=FAIL
  fi
  echo "$_verdict $case_name" >>"$RESULTS"
  printf '%s' "$case_failures" >>"$RESULTS"
  echo "vm-case: $_verdict $case_name"
  case_name=""
  case_failures=""
}

begin() {
  _close_case
  # Once the server has died every later case would fail for that reason
  # alone and each would wait on its requests: stop the scenario here.
  if [ -n "$server_started" ] && ! server_alive; then
    echo "FAIL $1" >>"$RESULTS"
    echo "    not run: the server is no longer running; $server_exit" >>"$RESULTS"
    echo "vm-case: FAIL $1 (server gone; scenario stopped)"
    exit 1
  fi
  case_name=$1
}

fail() {
  case_failures="$case_failures    $*
"
  echo "vm-fail: [$case_name] $*"
}

# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  _what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    fail "$_what (failed: $*)"
    return 1
  fi
}

# check_not DESCRIPTION COMMAND...: the command must fail.
check_not() {
  _what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    fail "$_what (unexpectedly succeeded: $*)"
    return 1
  fi
}

expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1: got '$2', want '$3'"
    return 1
  fi
}

# --- HTTP -------------------------------------------------------------------

# api METHOD PATH [BODY]: sets STATUS and BODY.
api() {
  if [ $# -ge 3 ]; then
    STATUS=$(curl -sS -m 20 -o "$WORK/body" -w '%{http_code}' -X "$1" \
      -H 'Content-Type: application/json' --data-binary "$3" "$BASE$2" 2>"$WORK/curl.err")
  else
    STATUS=$(curl -sS -m 20 -o "$WORK/body" -w '%{http_code}' -X "$1" "$BASE$2" 2>"$WORK/curl.err")
  fi
  BODY=$(cat "$WORK/body" 2>/dev/null)
}

# expect_api DESCRIPTION WANT_STATUS METHOD PATH [BODY]
expect_api() {
  _what=$1
  _want=$2
  shift 2
  api "$@"
  if [ "$STATUS" != "$_want" ]; then
    fail "$_what: $1 $2 ${3:-} -> status $STATUS, want $_want; body: $(printf '%s' "$BODY" | head -c 400)"
    return 1
  fi
}

# body_field JQ_FILTER: the filter applied to the last answer body (raw).
body_field() {
  printf '%s' "$BODY" | jq -r "$1" 2>/dev/null
}

# expect_error_message WANT: the last answer is the error body with WANT.
expect_error_message() {
  expect_eq "error flag" "$(body_field .error)" true
  expect_eq "error message" "$(body_field .message)" "$1"
}

# The server runs under a small shell that records how it ended, so a
# crash is reported with its exit status or signal. Arguments are more
# flags for it.
start_server() {
  mkdir -p "$META_DIR"
  rm -f "$WORK/server.exit"
  (
    "$CORVANE_BINARY" -addr "127.0.0.1:$PORT" -meta "$META" "$@" >"$WORK/server.log" 2>&1 &
    echo $! >"$WORK/server.pid"
    wait $!
    echo $? >"$WORK/server.exit"
  ) &
  server_started=1
  _i=0
  while [ $_i -lt 300 ]; do
    server_pid=$(cat "$WORK/server.pid" 2>/dev/null)
    if [ -n "$server_pid" ] && curl -s -m 2 -o /dev/null "$BASE/api/vlans" 2>/dev/null; then
      return 0
    fi
    if [ -f "$WORK/server.exit" ]; then
      server_pid=""
      server_alive
      fail "server did not start: $server_exit; log: $(tail -n 5 "$WORK/server.log" | tr '\n' ' ')"
      return 1
    fi
    sleep 0.1
    _i=$((_i + 1))
  done
  fail "server did not answer within 30 s"
  return 1
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null
  while [ ! -f "$WORK/server.exit" ]; do sleep 0.1; done
  server_pid=""
  server_started=""
  return "$(cat "$WORK/server.exit")"
}

server_alive() {
  if [ -f "$WORK/server.exit" ]; then
    _st=$(cat "$WORK/server.exit")
    if [ "$_st" -gt 128 ]; then
      server_exit="server killed by signal $((_st - 128))"
    else
      server_exit="server exited with status $_st"
    fi
    server_exit="$server_exit; log: $(tail -n 5 "$WORK/server.log" | tr '\n' ' ')"
    return 1
  fi
  [ -n "$server_pid" ]
}

# --- kernel state -----------------------------------------------------------

# load_ipv6: the IPv6 module, unless a scenario before this one loaded it
# (it cannot be unloaded).
load_ipv6() {
  [ -e /proc/sys/net/ipv6 ] && return 0
  _m=/usr/lib/uml/modules/$(uname -r)/kernel
  insmod "$_m/lib/crc-ccitt.ko" && insmod "$_m/net/ipv6/ipv6.ko"
}

# load_masters: the bridge and bonding modules, unless a scenario before
# this one loaded them; bonding makes no bond0 of its own. The bridge
# module needs IPv6's symbols.
load_masters() {
  load_ipv6 || return 1
  _m=/usr/lib/uml/modules/$(uname -r)/kernel
  [ -e /sys/module/bridge ] || insmod "$_m/net/bridge/bridge.ko" || return 1
  [ -e /sys/module/bonding ] || insmod "$_m/drivers/net/bonding/bonding.ko" max_bonds=0
}

link_exists() { [ -e "/sys/class/net/$1" ]; }

# link_field NAME JQ_FILTER: a field of `ip -j -d link show dev NAME`.
link_field() {
  ip -j -d link show dev "$1" 2>/dev/null | jq -r ".[0]$2" 2>/dev/null
}

vlan_kind() { link_field "$1" .linkinfo.info_kind; }
vlan_id() { link_field "$1" .linkinfo.info_data.id; }
vlan_parent() { link_field "$1" .link; }
link_mtu() { link_field "$1" .mtu; }
link_is_up() { ip -j link show dev "$1" | jq -e '.[0].flags | index("UP")' >/dev/null; }

# kernel_vlan NAME: "kind id parent mtu UP|DOWN" of a link, in one call, so a
# case compares the whole shape at once (empty when the link is missing).
kernel_vlan() {
  ip -j -d link show dev "$1" 2>/dev/null | jq -r '.[0] |
    "\(.linkinfo.info_kind) \(.linkinfo.info_data.id) \(.link) \(.mtu) \(if (.flags | index("UP")) then "UP" else "DOWN" end)"' 2>/dev/null
}

# answer_vlan: the same shape read from the last answer body (an
# InterfaceInfo record), with its name in front and its role behind.
answer_vlan() {
  body_field '"\(.name) \(.type) \(.vlan_id) \(.parent_name) \(.mtu) \(.state) \(.role)"'
}

# ipv4_of NAME: the link's IPv4 addresses in CIDR form, space separated, in
# the kernel's order.
ipv4_of() {
  ip -j addr show dev "$1" 2>/dev/null |
    jq -r '[.[0].addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | join(" ")'
}

# other_links: the names of all links but lo and d0, sorted. Shell globbing
# only: process start-up is slow in the VM, and this runs after every case.
other_links() {
  _links=""
  for _l in /sys/class/net/*; do
    _l=${_l##*/}
    case "$_l" in lo | d0) ;; *) _links="$_links $_l" ;; esac
  done
  echo "${_links# }"
}

# --- Debian's ifupdown --------------------------------------------------------

# ifup_matches SHAPE LOG WHAT: Debian's `ifup -a` must bring the host back
# to $WORK/before (SHAPE's output then), else WHAT differ. Its output is
# kept as $CORVANE_OUT/LOG.
ifup_matches() {
  if ! ifup -a >"$WORK/ifup.log" 2>&1; then
    fail "ifup -a failed: $(tr '\n' ' ' <"$WORK/ifup.log" | head -c 600)"
  fi
  cp "$WORK/ifup.log" "$CORVANE_OUT/$2"
  $1 >"$WORK/after"
  if ! cmp -s "$WORK/before" "$WORK/after"; then
    fail "$3 differ after ifup -a (- before, + after):
$(diff -U0 "$WORK/before" "$WORK/after" | grep '^[-+][^-+]' | sed 's/^/      /')"
  fi
}

# ifup_restores SHAPE LOG WHAT: the server stops and the VLAN links listed in
# $WORK/before go, as a reboot takes them; then ifup_matches.
ifup_restores() {
  stop_server
  for _n in $(cut -d' ' -f1 "$WORK/before"); do ip link del "$_n"; done
  expect_eq "VLANs after deletion" "$($1)" ""
  ifup_matches "$@"
}

# operator_interfaces: standard input becomes the operator's own
# /etc/network/interfaces, with an empty interfaces.d.
operator_interfaces() {
  cat >/etc/network/interfaces
  rm -rf /etc/network/interfaces.d
  mkdir -p /etc/network/interfaces.d
}

# ifdown_removes SHAPE: `ifdown -a` must take every VLAN link away again.
ifdown_removes() {
  if ! ifdown -a >"$WORK/ifdown.log" 2>&1; then
    fail "ifdown -a failed: $(tr '\n' ' ' <"$WORK/ifdown.log" | head -c 600)"
  fi
  expect_eq "VLANs after ifdown -a" "$($1)" ""
}

# --- metadata file ----------------------------------------------------------

meta_valid() { jq -e '.interfaces | type == "object"' "$META" >/dev/null 2>&1; }
meta_has() { jq -e --arg n "$1" '.interfaces | has($n)' "$META" >/dev/null 2>&1; }
# meta_keys: the entry names, or "(invalid file)" when the file is not a
# store document.
meta_keys() {
  jq -r 'if (.interfaces | type) == "object" then .interfaces | keys | join(" ") else "(invalid file)" end' "$META" 2>/dev/null ||
    echo "(invalid file)"
}
meta_role() { jq -r --arg n "$1" '.interfaces[$n].role' "$META" 2>/dev/null; }

# --- entry ------------------------------------------------------------------

vm_main() {
  : >"$RESULTS"
  (
    [ "${CORVANE_VM_TRACE:-0}" = 1 ] && set -x
    . "$1"
    _close_case
    if server_alive; then
      stop_server || true
    fi
  )
  [ -f "$WORK/server.log" ] && cp "$WORK/server.log" "$CORVANE_OUT/$CORVANE_NAME.server.log"
  ! grep -q '^FAIL' "$RESULTS"
}
