/*
 * Records each finished request in three independent relaxed atomics: its status, its latency
 * bucket and the sum of nanoseconds.
 */
#include "api/route_stats.hpp"

#include <algorithm>

namespace corvane::api {

void RouteStats::record(int status, std::chrono::steady_clock::duration elapsed) const {
  // A status outside 100 to 599 has no slot, but the request still counts in the histogram.
  if (status >= kFirstStatus && status <= kLastStatus)
    statuses_[static_cast<std::size_t>(status - kFirstStatus)].fetch_add(1, std::memory_order_relaxed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const double seconds = static_cast<double>(nanos) * 1e-9;
  // Index of the first bound not below the latency: 0.0003 s gives 2, the 0.0005 bucket. Above 10
  // s it gives 16, the extra last slot.
  const auto bucket = std::ranges::lower_bound(kBuckets, seconds) - kBuckets.begin();
  buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  // A negative duration would wrap to a huge unsigned value, so it adds 0.
  sumNanos_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(nanos, 0)),
                      std::memory_order_relaxed);
}

std::uint64_t RouteStats::answered(int status) const {
  if (status < kFirstStatus || status > kLastStatus) return 0;
  return statuses_[static_cast<std::size_t>(status - kFirstStatus)].load(std::memory_order_relaxed);
}

double RouteStats::latencySumSeconds() const {
  return static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) * 1e-9;
}

}  // namespace corvane::api
