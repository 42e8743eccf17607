#!/bin/sh
# Start-up against an anchor measured in the same run: the time from exec to
# the first 200 on `GET /api/system/status` from our server, next to nginx
# (Debian's package, one worker, a minimal configuration answering 200 on
# the same path) from exec to its first 200, both on loopback in one
# throwaway namespace. Each run starts the program, connects every 0.2 ms
# until the port takes the connection, asks once and stops the program;
# runs alternate, ours then nginx, ROUNDS times (one uncounted warm-up each).
# Also timed the same way, as a floor for ours: `corvane-router -version`
# from exec to exit, which is the loader, the libraries' own start-up and
# the flag parser. Prints medians, the ratio ours/nginx (the aim: 1.5 or
# less), each round's own ratio, and the CPU time each used until its first
# 200 (which a loaded machine moves less than wall time). Nothing is asserted. Needs root;
# installs nginx and curl from Debian when missing.
#   bench/startup.sh [build-dir]       (default: build)
#   ROUNDS=50 bench/startup.sh build
#   TLS=1 bench/startup.sh            ours with a throwaway certificate
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ "${CORVANE_IN_NETNS:-}" != 1 ]; then
  . "$ROOT/bench/lib.sh"
  install_missing startup.sh nginx curl openssl
  exec "$ROOT/scripts/netns-run" "$0" "$@"
fi

BUILD=${1:-$ROOT/build}
BIN=$BUILD/corvane-router
PORT=18092
NGINX_PORT=18093
ROUNDS=${ROUNDS:-30}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$BIN" ] || { echo "startup.sh: no server at $BIN; build it first" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
echo "server: $BIN (${build_type:-unknown build type})"
case "$build_type" in Release | RelWithDebInfo | MinSizeRel) ;; *) echo "startup.sh: warning: not an optimised build" >&2 ;; esac

TLS_FLAGS=
if [ "${TLS:-}" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null
  TLS_FLAGS="-tls-cert $TMP/cert.pem -tls-key $TMP/key.pem"
fi

mkdir -p "$TMP/nginx"
cat >"$TMP/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location = /api/system/status { default_type application/json; return 200 '{}'; }
  }
}
EOF
echo "exec to the first 200 on GET /api/system/status; $ROUNDS rounds; nginx $("$NGINX" -v 2>&1 | sed 's/.*\///'), 1 worker${TLS_FLAGS:+; ours over TLS}"

# Every file ours reads or writes is in $TMP, kept across runs as across a
# service restart.
# shellcheck disable=SC2086
python3 - "$ROUNDS" "$TMP" "$PORT" "$NGINX_PORT" "$BIN" "$NGINX" ${TLS_FLAGS:+"$TMP/cert.pem" "$TMP/key.pem"} <<'PY'
import os, signal, socket, ssl, statistics, subprocess, sys, time

rounds, tmp, port, nginx_port, binary, nginx = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
tls = len(sys.argv) > 8
ours_cmd = [binary, "-addr", f"127.0.0.1:{port}", "-meta", f"{tmp}/meta.json", "-run-dir", f"{tmp}/run",
            "-firewall", f"{tmp}/firewall.json", "-nftables-conf", f"{tmp}/nftables.conf",
            "-sysctl-conf", f"{tmp}/sysctl.conf", "-dhcp", f"{tmp}/dhcp.json", "-dnsmasq-dir", f"{tmp}/dnsmasq"]
if tls:
    ours_cmd += ["-tls-cert", sys.argv[7], "-tls-key", sys.argv[8]]
nginx_cmd = [nginx, "-p", f"{tmp}/nginx", "-c", f"{tmp}/nginx/nginx.conf"]
context = None
if tls:
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
request = b"GET /api/system/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"

def cpu_seconds(pid):
    """CPU time of a process, its threads and its children so far (schedstat, in ns): unlike wall time,
    it hardly moves with the machine's other load."""
    total = 0
    pids = [pid]
    for p in pids:
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                total += int(open(f"/proc/{p}/task/{task}/schedstat").read().split()[0])
                for child in open(f"/proc/{p}/task/{task}/children").read().split():
                    pids.append(int(child))
        except FileNotFoundError:
            pass
    return total / 1e9

def first_200(cmd, port, secure):
    """Seconds from exec to the first 200, polling connect() every 0.2 ms, and the CPU seconds the
    program used until then."""
    out = open(f"{tmp}/out", "wb")
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=out, stderr=out)
    try:
        while True:
            s = socket.socket()
            try:
                s.connect(("127.0.0.1", port))
            except ConnectionRefusedError:
                s.close()
                if p.poll() is not None:
                    sys.exit(f"startup.sh: {cmd[0]} exited with {p.returncode}: {open(f'{tmp}/out').read()}")
                if time.perf_counter() - t0 > 10:
                    sys.exit(f"startup.sh: {cmd[0]} did not listen within 10 s")
                time.sleep(0.0002)
                continue
            if secure:
                s = context.wrap_socket(s)
            s.sendall(request)
            head = b""
            while b"\r\n" not in head:
                chunk = s.recv(4096)
                if not chunk:
                    break
                head += chunk
            t1 = time.perf_counter()
            cpu = cpu_seconds(p.pid)
            s.close()
            if not head.startswith(b"HTTP/1.1 200"):
                sys.exit(f"startup.sh: {cmd[0]}: {head[:80]!r}")
            return t1 - t0, cpu
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait()
        out.close()

def exec_to_exit(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0

# One uncounted warm-up each: the page cache and the files ours creates.
first_200(ours_cmd, port, tls)
first_200(nginx_cmd, nginx_port, False)
exec_to_exit([binary, "-version"])
ours, ngx, version, ours_cpu, ngx_cpu = [], [], [], [], []
for _ in range(rounds):
    wall, cpu = first_200(ours_cmd, port, tls)
    ours.append(wall)
    ours_cpu.append(cpu)
    wall, cpu = first_200(nginx_cmd, nginx_port, False)
    ngx.append(wall)
    ngx_cpu.append(cpu)
    version.append(exec_to_exit([binary, "-version"]))
ms = lambda v: f"{v * 1e3:.2f} ms"
mo, mn, mv = statistics.median(ours), statistics.median(ngx), statistics.median(version)
print(f"ours : median {ms(mo)} (min {ms(min(ours))}, max {ms(max(ours))})")
print(f"nginx: median {ms(mn)} (min {ms(min(ngx))}, max {ms(max(ngx))})")
print(f"ours -version, exec to exit: median {ms(mv)} ({mv / mo:.0%} of ours' start-up)")
per_round = sorted(o / n for o, n in zip(ours, ngx))
q = lambda f: per_round[min(len(per_round) - 1, int(f * len(per_round)))]
print(f"ratio ours/nginx: {mo / mn:.2f} (aim: 1.50 or less; per round: median {statistics.median(per_round):.2f}, "
      f"quartiles {q(0.25):.2f} to {q(0.75):.2f})")
co, cn = statistics.median(ours_cpu), statistics.median(ngx_cpu)
print(f"CPU time until the first 200 (all threads and processes): ours {ms(co)}, nginx {ms(cn)}, ratio {co / cn:.2f}")
PY
