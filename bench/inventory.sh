#!/bin/sh
# Inventory cost against an anchor measured in the same run: `GET
# /api/interfaces` next to `ip -j -s -d addr show` on one namespace holding
# 1000, then 2000 links with one IPv4 and one IPv6 address each; then 10,000
# links (unless LARGE=0): the wall time's growth from 2000 (linear: 5.0) and
# the server's memory while serving. Prints ratios; nothing is asserted.
# Needs root, hyperfine and curl.
#   bench/inventory.sh [build-dir]      (default: build)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
in_namespace "$@"
PORT=18089
RUNS=${RUNS:-20}

mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$@"; }

measure() {
  label=$1
  hyperfine -N --warmup 3 --runs "${RUNS}" --export-json "$TMP/$label.json" \
    -n api "curl -sf -o /dev/null http://127.0.0.1:$PORT/api/interfaces" \
    -n ip "ip -j -s -d addr show" >&2
  api=$(mean "$TMP/$label.json" 0)
  anchor=$(mean "$TMP/$label.json" 1)
  python3 -c 'import sys; a,i=map(float,sys.argv[2:]); print(f"{sys.argv[1]}: api {a*1000:.2f} ms, ip {i*1000:.2f} ms, ratio api/ip {a/i:.2f}")' \
    "$label" "$api" "$anchor"
  eval "api_$label=$api"
}

add_links 1 999  # with lo: 1000 links
start_server "$PORT" /api/interfaces
curl -sf "http://127.0.0.1:$PORT/api/interfaces" | python3 -c 'import json,sys; print("links listed:", len(json.load(sys.stdin)))'
measure l1000
add_links 1000 1999
curl -sf "http://127.0.0.1:$PORT/api/interfaces" | python3 -c 'import json,sys; print("links listed:", len(json.load(sys.stdin)))'
measure l2000
python3 -c 'import sys; print(f"api 2000/1000 links: {float(sys.argv[2])/float(sys.argv[1]):.2f}")' "$api_l1000" "$api_l2000"
rss() { awk '/^VmRSS|^VmHWM/ { printf "%s %.1f MiB  ", $1, $2 / 1024 }' "/proc/$SERVER/status"; echo; }
echo "server memory at 2000 links: $(rss)"
if [ "${LARGE:-1}" != 0 ]; then
  add_links 2000 9999
  curl -sf "http://127.0.0.1:$PORT/api/interfaces" | python3 -c 'import json,sys; print("links listed:", len(json.load(sys.stdin)))'
  RUNS=${LARGE_RUNS:-8} measure l10000
  python3 -c 'import sys; print(f"api 10000/2000 links: {float(sys.argv[2])/float(sys.argv[1]):.2f} (linear: 5.00)")' "$api_l2000" "$api_l10000"
  echo "server memory at 10000 links: $(rss)"
fi
