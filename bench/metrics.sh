#!/bin/sh
# Cost of a metrics scrape against an anchor measured in the same run: `GET
# /metrics` next to `GET /api/interfaces` (one inventory each) on one
# namespace holding 1000 links with one IPv4 and one IPv6 address each.
# Prints the ratio; nothing is asserted. Needs root, hyperfine and curl.
#   bench/metrics.sh [build-dir]      (default: build)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
in_namespace "$@"
PORT=18092
RUNS=${RUNS:-30}

add_links 1 999  # with lo: 1000 links

start_server "$PORT" /metrics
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
