#!/bin/sh
# Static file throughput against an anchor measured in the same run: `GET
# /style.css` from our server next to nginx serving the very same bytes, both
# on loopback in one throwaway namespace, under wrk (2 threads, 64 keep-alive
# connections). The client asks for ENCODING (default gzip; "identity" for
# the plain file): nginx then sends the file we compressed, precompressed on
# its disk (gzip_static on). Runs alternate, ours then nginx, ROUNDS times;
# prints the median requests/s, transfer/s, p99 latency and CPU time per
# request of each and the ratio ours/nginx (the aim: 1.2 or more, p99 at or
# below nginx's). Nothing is asserted. Needs root; installs wrk, nginx and
# curl from Debian when missing.
#   bench/static.sh [build-dir]      (default: build; use an optimised build)
#   ROUNDS=3 DURATION=10 NGINX_WORKERS=2 bench/static.sh build-bench
#   TLS=1 bench/static.sh          both over TLS with one throwaway certificate
#   PIN=1 bench/static.sh          servers on the last CPU, wrk on the others
#
# With TLS=1 both serve HTTPS with the same self-signed P-256 certificate,
# TLS 1.2 and 1.3 and the same suites in the same order of preference (so
# both agree on the same one with wrk, which the script prints); wrk keeps
# its connections, so the figure is the cost of encrypting, not of
# handshakes.
# nginx gets as many worker processes as our server has I/O threads (2, which
# is also what `auto` gives on a 2-core machine), Debian's stock sendfile and
# tcp_nopush, no access log, and no cap on requests per connection, since
# ours has none either and wrk would otherwise reconnect every 1000 requests.
# With PIN=1 every thread of either server runs on the last CPU and wrk on the
# others: the two servers then get the same single core, and neither shares it
# with the client, which on a 2-core machine otherwise takes what it likes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# Outside the namespace: install what is missing first, so that a package's
# own start-up never runs where the benchmark does.
if [ "${CORVANE_IN_NETNS:-}" != 1 ]; then
  . "$ROOT/bench/lib.sh"
  install_missing static.sh wrk nginx curl openssl
  exec "$ROOT/scripts/netns-run" "$0" "$@"
fi

BUILD=${1:-$ROOT/build}
BIN=$BUILD/corvane-router
PORT=18090
NGINX_PORT=18091
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10}
NGINX_WORKERS=${NGINX_WORKERS:-2}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
ENCODING=${ENCODING:-gzip}
AIM=${AIM:-1.20}
PIN=${PIN:-0}
LAST_CPU=$(($(nproc) - 1))
SERVER_CPUS=$LAST_CPU
CLIENT_CPUS=0-$((LAST_CPU > 0 ? LAST_CPU - 1 : 0))
[ -x "$BIN" ] || { echo "static.sh: no server at $BIN; build it first" >&2; exit 1; }

TMP=$(mktemp -d)
SCHEME=http
TLS_FLAGS=
NGINX_TLS=
if [ "${TLS:-}" = 1 ]; then
  SCHEME=https
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null
  TLS_FLAGS="-tls-cert $TMP/cert.pem -tls-key $TMP/key.pem"
  NGINX_TLS="ssl_certificate $TMP/cert.pem; ssl_certificate_key $TMP/key.pem; ssl_protocols TLSv1.2 TLSv1.3;
  ssl_ciphers ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305;
  ssl_prefer_server_ciphers on;
  ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256;
  ssl_conf_command Options PrioritizeChaCha;"
fi
SERVER=
NGINXPID=
cleanup() {
  for pid in $SERVER $NGINXPID; do kill "$pid" 2>/dev/null || true; done
  for pid in $SERVER $NGINXPID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

. "$ROOT/bench/lib.sh"

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
echo "server: $BIN (${build_type:-unknown build type})"
case "$build_type" in Release | RelWithDebInfo | MinSizeRel) ;; *) echo "static.sh: warning: not an optimised build" >&2 ;; esac

start_server "$PORT" /style.css
# -a: every thread, and the threads made later inherit it.
[ "$PIN" = 1 ] && taskset -a -p -c "$SERVER_CPUS" "$SERVER" >/dev/null

# nginx serves the file exactly as ours sent it; its workers drop root, so
# the tree they read must be readable by anyone.
mkdir -p "$TMP/www" "$TMP/nginx"
curl -sfk -o "$TMP/www/style.css" "$SCHEME://127.0.0.1:$PORT/style.css"
curl -sfk -H "Accept-Encoding: gzip" -o "$TMP/www/style.css.gz" "$SCHEME://127.0.0.1:$PORT/style.css"
chmod 755 "$TMP" "$TMP/www"
chmod 644 "$TMP/www/style.css" "$TMP/www/style.css.gz"
cat >"$TMP/nginx/nginx.conf" <<EOF
daemon off;
worker_processes $NGINX_WORKERS;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 1024; }
http {
  types { text/css css; }
  default_type application/octet-stream;
  charset utf-8;
  charset_types text/css;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000000;
  gzip_static on;
  gzip_vary on;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT${TLS_FLAGS:+ ssl};
    root $TMP/www;
    $NGINX_TLS
  }
}
EOF
"$NGINX" -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" >"$TMP/nginx/out" 2>&1 &
NGINXPID=$!
wait_for "$SCHEME://127.0.0.1:$NGINX_PORT/style.css" "nginx" "$TMP/nginx/out"
# Every nginx process: the master and its workers.
NGINX_PIDS="$NGINXPID $(pgrep -P "$NGINXPID" | tr '\n' ' ')"
if [ "$PIN" = 1 ]; then
  for pid in $NGINX_PIDS; do taskset -a -p -c "$SERVER_CPUS" "$pid" >/dev/null; done
fi
for enc in identity "$ENCODING"; do
  curl -sfk -H "Accept-Encoding: $enc" -o "$TMP/ours.$enc" "$SCHEME://127.0.0.1:$PORT/style.css"
  curl -sfk -H "Accept-Encoding: $enc" "$SCHEME://127.0.0.1:$NGINX_PORT/style.css" | cmp -s - "$TMP/ours.$enc" ||
    { echo "static.sh: nginx does not serve the same bytes for $enc" >&2; exit 1; }
done
# What wrk gets: the protocol and suite each server agrees on with a default
# client.
if [ "$SCHEME" = https ]; then
  for port in "$PORT" "$NGINX_PORT"; do
    openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | sed -n 's/^New, \(.*\), Cipher is /\1 /p' | head -n 1
  done | paste -sd '|' | sed 's/^/agreed with a default client: ours /; s/|/, nginx /'
fi
pinning=
[ "$PIN" = 1 ] && pinning="; servers on CPU $SERVER_CPUS, wrk on $CLIENT_CPUS"
echo "style.css over $SCHEME: $(wc -c <"$TMP/www/style.css") bytes, as $ENCODING $(wc -c <"$TMP/ours.$ENCODING") bytes; wrk -t2 -c64 -d${DURATION}s, $ROUNDS rounds; nginx $("$NGINX" -v 2>&1 | sed 's/.*\///'), $NGINX_WORKERS workers$pinning"

# CPU time used so far by the given processes (all their threads), in ticks.
cpu_ticks() {
  for pid in "$@"; do sed 's/.*) //' "/proc/$pid/stat"; done | awk '{ t += $12 + $13 } END { print t }'
}

# One wrk run against a port, with the pids that serve it; appends "label
# requests/s bytes/s cpu-seconds-per-request" to the results and stops the
# benchmark on any failed request. A third argument makes it an uncounted
# warm-up of that many seconds.
run() {
  label=$1 port=$2 pids=$3 out=$TMP/wrk.out
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  client=
  [ "$PIN" = 1 ] && client="taskset -c $CLIENT_CPUS"
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S' -o "$TMP/wrk.time" $client wrk -t2 -c64 -d"${4:-$DURATION}s" --latency -H "Accept-Encoding: $ENCODING" "$SCHEME://127.0.0.1:$port/style.css" >"$out"
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  if grep -qE 'Non-2xx|Socket errors' "$out"; then
    echo "static.sh: $label: failed requests" >&2
    cat "$out" >&2
    exit 1
  fi
  [ -n "${4:-}" ] && return 0
  python3 - "$label" "$out" "$((after - before))" "$(getconf CLK_TCK)" "$TMP/wrk.time" >>"$TMP/results" <<'PY'
import re, sys
text = open(sys.argv[2]).read()
requests = int(re.search(r"(\d+) requests in", text).group(1))
rps = float(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
num, unit = re.search(r"Transfer/sec:\s*([\d.]+)(\w*)", text).groups()
scale = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[unit or "B"]
cpu = int(sys.argv[3]) / int(sys.argv[4]) / requests
p99, p99unit = re.search(r"\s99%\s+([\d.]+)(us|ms|s)", text).groups()
p99 = float(p99) * {"us": 1e-6, "ms": 1e-3, "s": 1.0}[p99unit]
client = sum(float(x) for x in open(sys.argv[5]).read().split()[-2:]) / requests
print(sys.argv[1], rps, float(num) * scale, cpu, p99, client)
PY
  tail -n 1 "$TMP/results" | awk '{ printf "  %-5s %10.0f req/s %8.1f MiB/s %6.1f us CPU/request p99 %.2f ms; wrk %.1f us CPU/request\n", $1, $2, $3 / 1048576, $4 * 1e6, $5 * 1e3, $6 * 1e6 }'
}

# A short warm-up each, not counted.
run ours "$PORT" "$SERVER" 2
run nginx "$NGINX_PORT" "$NGINX_PIDS" 2
: >"$TMP/results"
i=1
while [ "$i" -le "$ROUNDS" ]; do
  echo "round $i"
  run ours "$PORT" "$SERVER"
  run nginx "$NGINX_PORT" "$NGINX_PIDS"
  i=$((i + 1))
done

python3 - "$TMP/results" "$AIM" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
col = lambda label, i: [float(r[i]) for r in rows if r[0] == label]
med, cpu, p99 = {}, {}, {}
for label in ("ours", "nginx"):
    rps = col(label, 1)
    med[label] = statistics.median(rps)
    cpu[label] = statistics.median(col(label, 3))
    p99[label] = statistics.median(col(label, 4))
    runs = " ".join(f"{v:.0f}" for v in rps)
    print(f"{label:5}: median {med[label]:.0f} req/s, {statistics.median(col(label, 2)) / 1048576:.1f} MiB/s, "
          f"{cpu[label] * 1e6:.1f} us CPU/request, p99 {p99[label] * 1e3:.2f} ms, "
          f"wrk {statistics.median(col(label, 5)) * 1e6:.1f} us CPU/request (runs: {runs})")
# Each round's own ratio too: the two runs of a round share the machine's load.
ratios = [o / n for o, n in zip(col("ours", 1), col("nginx", 1))]
rounds = " ".join(f"{r:.2f}" for r in ratios)
print(f"ratio ours/nginx: {med['ours'] / med['nginx']:.2f} (aim: {sys.argv[2]} or more; per round: {rounds})")
# Under load from other work the rounds swing together: the median of each
# round's own ratio is the steadier figure.
print(f"median of the rounds' ratios: {statistics.median(ratios):.2f}")
print(f"p99 ours/nginx: {p99['ours'] / p99['nginx']:.2f} (aim: 1.00 or less)")
# CPU per request swings less with other load than throughput does.
print(f"CPU per request, nginx/ours: {cpu['nginx'] / cpu['ours']:.2f}")
PY
