#!/bin/sh
# The server's memory, idle and holding many idle keep-alive connections, in
# a throwaway namespace: the peak (VmHWM) and the resident size (VmRSS) from
# /proc/PID/status, the process's own pages (Private_Dirty) and the rest from
# /proc/PID/smaps_rollup, and where the resident pages are, mapping by
# mapping (smaps, the largest first). Idle means after one
# `GET /api/system/status` and a short rest; then CONNECTIONS clients (default
# 1000) each make one keep-alive request (status and a console file in turn)
# and stay connected. Memory does not swing with the machine's load the way
# times do, so these are figures, not ratios; the aims are printed beside
# them. Nothing is asserted. Needs root and python3.
#   bench/memory.sh [build-dir]      (default: build)
#   CONNECTIONS=2000 TLS=1 bench/memory.sh build
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
in_namespace "$@"
PORT=18094
CONNECTIONS=${CONNECTIONS:-1000}
[ -x "$BIN" ] || { echo "memory.sh: no server at $BIN; build it first" >&2; exit 1; }
# Room for the clients, in this shell and in the server it starts.
ulimit -n $((CONNECTIONS * 2 + 256))
SCHEME=http
if [ "${TLS:-}" = 1 ]; then
  SCHEME=https
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null
  TLS_FLAGS="-tls-cert $TMP/cert.pem -tls-key $TMP/key.pem"
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
echo "server: $BIN (${build_type:-unknown build type}), over $SCHEME"
start_server "$PORT" /api/system/status

python3 - "$SERVER" "$PORT" "$CONNECTIONS" "$SCHEME" <<'PY'
import collections, re, socket, ssl, sys, time

pid, port, count, scheme = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
context = None
if scheme == "https":
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

def kib(path, *keys):
    text = open(path).read()
    return {k: int(re.search(rf"^{k}:\s+(\d+) kB", text, re.M).group(1)) for k in keys}

def mib(k):
    return f"{k / 1024:.1f} MiB"

def mappings():
    """Resident KiB by mapping name (anonymous ones by kind), with their private dirty share."""
    rss, dirty = collections.Counter(), collections.Counter()
    name = None
    for line in open(f"/proc/{pid}/smaps"):
        fields = line.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            path = fields[5] if len(fields) > 5 else ""
            perms = fields[1]
            if not path:
                path = "[anonymous]" if "x" not in perms else "[anonymous code]"
            name = path.rsplit("/", 1)[-1] if path.startswith("/") else path
            if path.startswith("/") and name.startswith("corvane"):
                name = "corvane-router"
            if path.startswith("[stack:") or (path == "[anonymous]" and perms == "---p"):
                name = path
        elif fields[0] == "Rss:":
            rss[name] += int(fields[1])
        elif fields[0] == "Private_Dirty:":
            dirty[name] += int(fields[1])
    return rss, dirty

def report(label, limits):
    text = open(f"/proc/{pid}/status").read()
    vm = {k: int(re.search(rf"^{k}:\s+(\d+)", text, re.M).group(1)) for k in ("VmRSS", "VmHWM", "Threads")}
    roll = kib(f"/proc/{pid}/smaps_rollup", "Rss", "Shared_Clean", "Private_Clean", "Private_Dirty", "Anonymous")
    print(f"{label}:")
    print(f"  VmHWM {mib(vm['VmHWM'])}{limits.get('VmHWM', '')}, VmRSS {mib(vm['VmRSS'])}{limits.get('VmRSS', '')}, "
          f"{vm['Threads']} threads")
    print(f"  Private_Dirty {mib(roll['Private_Dirty'])}{limits.get('Private_Dirty', '')}, "
          f"Private_Clean {mib(roll['Private_Clean'])}, Shared_Clean {mib(roll['Shared_Clean'])}, "
          f"Anonymous {mib(roll['Anonymous'])}")
    rss, dirty = mappings()
    print("  resident by mapping (KiB, of it private dirty):")
    for name, k in rss.most_common():
        if k < 64:
            continue
        print(f"    {k:6d} {dirty[name]:6d}  {name}")
    rest = sum(k for k in rss.values() if k < 64)
    print(f"    {rest:6d}         the rest, under 64 KiB each")
    return vm, roll

def get(path):
    s = socket.create_connection(("127.0.0.1", port))
    if context:
        s = context.wrap_socket(s)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
    while len(body) < length:
        body += s.recv(65536)
    if not head.startswith(b"HTTP/1.1 200"):
        sys.exit(f"memory.sh: {path}: {head[:80]!r}")
    return s

get("/api/system/status").close()
time.sleep(0.5)
report("idle, after one request", {"VmHWM": " (aim: 12 MiB or less)", "Private_Dirty": " (aim: 1.5 MiB or less)"})

held = []
t0 = time.perf_counter()
for i in range(count):
    held.append(get("/api/system/status" if i % 2 else "/app.js"))
opened = time.perf_counter() - t0
time.sleep(0.5)
print(f"{count} connections opened in {opened * 1e3:.0f} ms")
report(f"holding {count} idle keep-alive connections", {"VmRSS": " (aim: 16 MiB or less)"})
for s in held:
    s.close()
time.sleep(0.5)
after = kib(f"/proc/{pid}/status", "VmRSS")["VmRSS"]
print(f"all closed: VmRSS {mib(after)}")
PY
