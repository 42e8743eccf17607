#!/bin/sh
# What one open console costs: every poll fetches /api/system/status,
# /api/interfaces and /api/vlans at once. At 1000 and 2000 links (bridges
# with one IPv4 and one IPv6 address each), prints the server's CPU time per
# poll against the CPU time of one `ip -j -s -d addr show` (the anchor,
# measured in the same run, alternating), and the bytes on the wire per poll,
# plain and with gzip and Brotli asked for. Nothing is asserted. Needs root.
#   bench/poll.sh [build-dir]      (default: build; POLLS=40 ROUNDS=5)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
in_namespace "$@"
PORT=18092

measure() {
  python3 - "$1" "$PORT" "$SERVER" "${POLLS:-40}" "${ROUNDS:-5}" <<'PY'
import http.client, os, statistics, subprocess, sys, threading
label, port, pid, polls, rounds = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
paths = ["/api/system/status", "/api/interfaces", "/api/vlans"]
tck = os.sysconf("SC_CLK_TCK")

def cpu():
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tck

def fetch(path, enc, out, i):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("GET", path, headers={"Accept-Encoding": enc} if enc else {})
    r = c.getresponse()
    body = r.read()
    assert r.status == 200, (path, r.status)
    head = len(f"HTTP/1.1 {r.status} {r.reason}\r\n") + sum(len(k) + len(v) + 4 for k, v in r.getheaders()) + 2
    out[i] = head + len(body)
    c.close()

def poll(enc=""):
    out = [0] * len(paths)
    ts = [threading.Thread(target=fetch, args=(p, enc, out, i)) for i, p in enumerate(paths)]
    for t in ts: t.start()
    for t in ts: t.join()
    return sum(out)

def anchor():
    p = subprocess.Popen(["ip", "-j", "-s", "-d", "addr", "show"], stdout=subprocess.DEVNULL)
    _, _, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime

ours, ip, ratios = [], [], []
for _ in range(rounds):
    start = cpu()
    for _ in range(polls): poll("gzip, deflate, br")
    o = (cpu() - start) / polls
    a = sum(anchor() for _ in range(polls)) / polls
    ours.append(o); ip.append(a); ratios.append(o / a)
print(f"{label}: server CPU per poll {statistics.median(ours) * 1e3:.1f} ms, "
      f"ip -j -s -d addr show {statistics.median(ip) * 1e3:.1f} ms, "
      f"ratio {statistics.median(ratios):.2f} (aim: 1.2 or less; per round: {' '.join(f'{r:.2f}' for r in ratios)})")
sizes = {enc or "plain": poll(enc) for enc in ("", "gzip", "br", "gzip, deflate, br")}
print(f"{label}: bytes per poll: " + ", ".join(f"{k} {v}" for k, v in sizes.items()))
PY
}

add_links 1 999  # with lo: 1000 links
start_server "$PORT" /api/system/status
measure l1000
add_links 1000 1999
measure l2000
