#!/bin/sh
# Static serving over TLS against nginx with the same certificate, key and
# bytes, measured side by side: `GET /style.css` with gzip over TLS 1.3 on
# keep-alive connections (wrk, 2 threads, 64 connections), so the figure is
# the cost of the record layer, not of handshakes. It is bench/static.sh with
# TLS on, and by default pinned: both servers on the last CPU, wrk on the
# others, which on a 2-core machine shared with other work is what keeps the
# client from taking the servers' core. Prints the medians, each round's
# ratio, p99 and CPU per request, and the ratios ours/nginx (the aim: 1.10
# or more, p99 at or below nginx's). Nothing is asserted. Needs root.
#   bench/tls.sh [build-dir]                    (default: build; use an optimised build)
#   ROUNDS=15 DURATION=3 bench/tls.sh build-bench   (default: 9 rounds of 5 s)
#   PIN=0 bench/tls.sh build-bench              every process where the scheduler puts it
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TLS=1 PIN=${PIN:-1} AIM=${AIM:-1.10} ROUNDS=${ROUNDS:-9} DURATION=${DURATION:-5} exec "$ROOT/bench/static.sh" "$@"
