# Helpers for VM scenarios, sourced by tests/vm/init inside the VM (POSIX sh).
#
# A scenario is a shell file made of cases:
#   begin "what this case shows"
#   check "the VLAN exists" ip link show d0.5
#   expect_eq "MTU" "$(link_field d0.5 .mtu)" 1500
# Each case ends with the next begin or the end of the file and is recorded
# as one line "PASS name" or "FAIL name" (with the reasons below it) in
# $CORVANE_OUT/results, which the runner reads after the VM halts.

RESULTS="$CORVANE_OUT/results"
WORK=/run/corvane
PORT=8080
BASE="http://127.0.0.1:$PORT"
META_DIR=$WORK/meta
META=$META_DIR/metadata.json

case_name=""
case_failures=""
cases_failed=0
server_pid=""

_close_case() {
  [ -n "$case_name" ] || return 0
  if [ -z "$case_failures" ]; then
    echo "PASS $case_name" >>"$RESULTS"
  else
    echo "FAIL $case_name" >>"$RESULTS"
    printf '%s' "$case_failures" >>"$RESULTS"
    cases_failed=$((cases_failed + 1))
  fi
  echo "vm-case: $(tail -n 1 "$RESULTS" | cut -c1-4) $case_name"
  case_name=""
  case_failures=""
}

begin() {
  _close_case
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

start_server() {
  mkdir -p "$META_DIR"
  "$CORVANE_BINARY" -addr "127.0.0.1:$PORT" -meta "$META" >"$WORK/server.log" 2>&1 &
  server_pid=$!
  _i=0
  while [ $_i -lt 100 ]; do
    if curl -s -m 2 -o /dev/null "$BASE/api/vlans" 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      fail "server exited at start: $(tail -n 5 "$WORK/server.log")"
      server_pid=""
      return 1
    fi
    sleep 0.1
    _i=$((_i + 1))
  done
  fail "server did not answer within 10 s"
  return 1
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null
  wait "$server_pid"
  _rc=$?
  server_pid=""
  return $_rc
}

server_alive() {
  [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null
}

# --- kernel state -----------------------------------------------------------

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

# ipv4_of NAME: the link's IPv4 addresses in CIDR form, space separated, in
# the kernel's order.
ipv4_of() {
  ip -j addr show dev "$1" 2>/dev/null |
    jq -r '[.[0].addr_info[] | select(.family == "inet") | "\(.local)/\(.prefixlen)"] | join(" ")'
}

# every_link: the names of all links but lo and d0, sorted.
other_links() {
  ip -j link show | jq -r '.[].ifname' | grep -v -x -e lo -e d0 | sort | tr '\n' ' ' | sed 's/ $//'
}

# --- metadata file ----------------------------------------------------------

meta_valid() { jq -e '.interfaces | type == "object"' "$META" >/dev/null 2>&1; }
meta_has() { jq -e --arg n "$1" '.interfaces | has($n)' "$META" >/dev/null 2>&1; }
meta_keys() { jq -r '.interfaces | keys | join(" ")' "$META" 2>/dev/null; }
meta_role() { jq -r --arg n "$1" '.interfaces[$n].role' "$META" 2>/dev/null; }

# --- entry ------------------------------------------------------------------

vm_main() {
  : >"$RESULTS"
  . "$1"
  _close_case
  if server_alive; then
    stop_server || true
  fi
  [ -f "$WORK/server.log" ] && cp "$WORK/server.log" "$CORVANE_OUT/server.log"
  [ "$cases_failed" -eq 0 ]
}
