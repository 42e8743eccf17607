# Helpers of the checks inside the systemd VM and container
# (tests/systemd/vm-checks, tests/systemd/container-checks), POSIX sh.
# Expects $out (the result directory) and the settings of $out/config.
results=$out/results
work=/run/corvane-vm
mkdir -p "$work"

pkg=corvane-router
unit=$pkg.service
port=8080

cert=/etc/ssl/certs/ssl-cert-snakeoil.pem

log() { echo "checks: [$(cut -d' ' -f1 /proc/uptime)] $*"; }
pass() { echo "PASS $1" >>"$results"; log "PASS $1"; }
fail() {
  echo "FAIL $1" >>"$results"
  [ -n "${2:-}" ] && printf '%s\n' "$2" | head -c 1500 | sed 's/^/    /' >>"$results"
  log "FAIL $1: ${2:-}"
}
# verdict NAME REASONS: PASS when REASONS is empty.
verdict() { if [ -z "$2" ]; then pass "$1"; else fail "$1" "$2"; fi; }

finish() {
  echo "${1:-0}" >"$out/status"
  sync
  systemctl poweroff -ff
  sleep 30
}

# api METHOD PATH [BODY]: sets STATUS and BODY; the token goes in a header
# file, the certificate is checked against the snakeoil pair's own.
api() {
  STATUS=$(curl -sS -m 20 --cacert "$cert" --resolve "$host:$port:127.0.0.1" \
    -H "@$work/auth" ${3:+-H 'Content-Type: application/json' --data-binary "$3"} \
    -o "$work/body" -w '%{http_code}' -X "$1" "https://$host:$port$2" 2>"$work/curl.err")
  BODY=$(cat "$work/body" 2>/dev/null)
  [ -s "$work/curl.err" ] && BODY="$BODY $(cat "$work/curl.err")"
  return 0
}
field() { printf '%s' "$BODY" | jq -r "$1" 2>/dev/null; }
# want_api WHAT STATUS METHOD PATH [BODY]: appends a reason to $why unless
# the answer has STATUS.
want_api() {
  _what=$1 _want=$2
  shift 2
  api "$@"
  [ "$STATUS" = "$_want" ] && return 0
  why="$why$_what: $1 $2 -> $STATUS, want $_want: $(printf '%s' "$BODY" | head -c 300)
"
  return 1
}
# expect WHAT GOT WANT
expect() { [ "$2" = "$3" ] || why="$why$1: got '$2', want '$3'
"; }
# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds
# or SECONDS have passed.
wait_for() {
  _end=$(($(date +%s) + $1))
  shift
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$(date +%s)" -lt $_end ] || return 1
    sleep 0.2
  done
}
# set_token: the package's own token for the requests that follow, and the
# host name its snakeoil certificate was made for.
set_token() {
  host=$(openssl x509 -in "$cert" -noout -subject -nameopt sep_multiline 2>/dev/null | sed -n 's/^ *CN=//p')
  printf 'Authorization: Bearer %s\n' "$(cat /etc/corvane-router/first-token)" >"$work/auth"
}
answers() { api GET /api/system/status && [ "$STATUS" = 200 ]; }
prop() { systemctl show -p "$1" --value $unit; }
in_unit_cgroup() { grep -q "/$unit\$" "/proc/$1/cgroup" 2>/dev/null; }
dnsmasq_pid() { api GET /api/services && field '.dnsmasq.pid // empty'; }
# --- install ------------------------------------------------------------------
begin_install() {
  if ! dpkg -i /var/tmp/corvane-router.deb >"$work/install.log" 2>&1; then
    fail "dpkg -i installs the package" "$(tail -5 "$work/install.log")"
    return 1
  fi
  pass "dpkg -i installs the package"
  set_token
  # Active means started and still running with no restart: a unit that
  # fails in its set-up is "activating" between restarts, never active.
  why=
  if ! wait_for 30 answers; then
    why="no answer over HTTPS with the package's token ($STATUS $BODY)
$(systemctl status --no-pager -n 8 $unit 2>&1)
"
  fi
  expect "state" "$(systemctl is-active $unit)" active
  expect "restarts" "$(prop NRestarts)" 0
  verdict "service active after install, answering over HTTPS with its token" "$why"
  [ -z "$why" ]
}

