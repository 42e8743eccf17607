#!/bin/sh
# Cost of a metrics scrape against an anchor measured in the same run: `GET
# /metrics` next to `GET /api/interfaces` (one inventory each) on one
# namespace holding 1000 links with one IPv4 and one IPv6 address each.
# Prints the ratio; nothing is asserted. Needs root, hyperfine and curl.
#   bench/metrics.sh [build-dir]      (default: build)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
if [ "${CORVANE_IN_NETNS:-}" != 1 ]; then
  exec "$ROOT/scripts/netns-run" "$0" "$@"
fi
BUILD=${1:-$ROOT/build}
BIN=$BUILD/corvane-router
PORT=18092
RUNS=${RUNS:-30}
TMP=$(mktemp -d)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$TMP"' EXIT INT TERM
SERVER=

batch=$TMP/links.batch
i=1
while [ "$i" -le 999 ]; do  # with lo: 1000 links
  printf 'link add bb%d type bridge\naddr add 10.%d.%d.1/24 dev bb%d\naddr add fd00:%x::1/64 dev bb%d nodad\n' \
    "$i" $((i / 250)) $((i % 250 + 1)) "$i" "$i" "$i" >>"$batch"
  i=$((i + 1))
done
ip -batch "$batch"

"$BIN" -addr "127.0.0.1:$PORT" -meta "$TMP/meta.json" -run-dir "$TMP/run" -firewall "$TMP/firewall.json" \
  >"$TMP/server.out" 2>&1 &
SERVER=$!
wait_for "http://127.0.0.1:$PORT/metrics" "the server" "$TMP/server.out"
echo "metrics page: $(curl -sf "http://127.0.0.1:$PORT/metrics" | wc -c) bytes," \
  "$(curl -sf "http://127.0.0.1:$PORT/metrics" | grep -c '^corvane_router_interface_receive_bytes_total') links"
hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$TMP/r.json" \
  -n metrics "curl -sf -o /dev/null http://127.0.0.1:$PORT/metrics" \
  -n interfaces "curl -sf -o /dev/null http://127.0.0.1:$PORT/api/interfaces" >&2
python3 - "$TMP/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m, i = r["metrics"], r["interfaces"]
print(f"1000 links: /metrics mean {m['mean']*1000:.2f} ms (median {m['median']*1000:.2f}), "
      f"/api/interfaces mean {i['mean']*1000:.2f} ms (median {i['median']*1000:.2f}); "
      f"ratio metrics/interfaces: mean {m['mean']/i['mean']:.2f}, median {m['median']/i['median']:.2f}")
PY
