# Shared by the benchmark scripts; sourced, not run.

# install_missing NAME COMMAND...: outside the namespace, installs the
# Debian packages named like the commands that are missing (nginx also
# counts when only /usr/sbin/nginx is there), so that a package's own
# start-up never runs where the benchmark does. NAME is for messages.
install_missing() {
  _name=$1; shift
  _missing=""
  for _c in "$@"; do
    command -v "$_c" >/dev/null 2>&1 || [ -x "/usr/sbin/$_c" ] || _missing="$_missing $_c"
  done
  [ -n "$_missing" ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$_name: missing:$_missing; run as root to install them" >&2
    exit 1
  fi
  # Keep the nginx package from starting the host's own nginx on port 80.
  _policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    _policy=/usr/sbin/policy-rc.d
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $_missing >/dev/null || { [ -z "$_policy" ] || rm -f "$_policy"; exit 1; }
  [ -z "$_policy" ] || rm -f "$_policy"
}

# in_namespace "$@": runs the calling script again in a network and mount
# namespace of its own, then sets BUILD and BIN from its first argument
# (default build/) and TMP, a directory removed at exit with the server
# whose pid is in SERVER.
in_namespace() {
  if [ "${CORVANE_IN_NETNS:-}" != 1 ]; then
    exec "$ROOT/scripts/netns-run" "$0" "$@"
  fi
  BUILD=${1:-$ROOT/build}
  BIN=$BUILD/corvane-router
  TMP=$(mktemp -d)
  SERVER=
  trap 'kill $SERVER 2>/dev/null || true; rm -rf "$TMP"' EXIT INT TERM
}

# wait_for URL WHAT LOG: waits up to 10 s for URL to answer, else prints
# LOG and fails.
wait_for() {
  _n=0
  # -k: the TLS runs use a throwaway self-signed certificate.
  until curl -sfk -o /dev/null "$1"; do
    _n=$((_n + 1))
    if [ "$_n" -gt 100 ]; then echo "$(basename "$0"): $2 did not answer" >&2; cat "$3" >&2; exit 1; fi
    sleep 0.1
  done
}

# start_server PORT PATH: the server under test on 127.0.0.1:PORT, its pid in
# SERVER, its output in $TMP/server.out; returns once PATH answers. Every
# file it reads or writes is in $TMP: the host's saved firewall, DHCP
# configuration or checkpoint must not shape what is measured. TLS_FLAGS and
# SCHEME (https) make it serve HTTPS.
start_server() {
  # shellcheck disable=SC2086
  "$BIN" -addr "127.0.0.1:$1" -meta "$TMP/meta.json" -run-dir "$TMP/run" -firewall "$TMP/firewall.json" \
    -nftables-conf "$TMP/nftables.conf" -sysctl-conf "$TMP/sysctl.conf" \
    -dhcp "$TMP/dhcp.json" -dnsmasq-dir "$TMP/dnsmasq" ${TLS_FLAGS:-} >"$TMP/server.out" 2>&1 &
  SERVER=$!
  wait_for "${SCHEME:-http}://127.0.0.1:$1$2" "the server" "$TMP/server.out"
}

# add_links FROM TO: bridges bbFROM..bbTO with one IPv4 and one IPv6 address
# each, one link apiece with no peers to double the count; $TMP holds the batch.
add_links() {
  _batch=$TMP/links.batch
  : >"$_batch"
  _i=$1
  while [ "$_i" -le "$2" ]; do
    printf 'link add bb%d type bridge\n' "$_i" >>"$_batch"
    printf 'addr add 10.%d.%d.1/24 dev bb%d\n' "$((_i / 250))" "$((_i % 250 + 1))" "$_i" >>"$_batch"
    printf 'addr add fd00:%x::1/64 dev bb%d nodad\n' "$_i" "$_i" >>"$_batch"
    _i=$((_i + 1))
  done
  ip -batch "$_batch"
}
