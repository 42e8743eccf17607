# Shared by the benchmark scripts; sourced, not run.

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
