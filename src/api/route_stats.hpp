#pragma once
// Counters of one route pattern: answers by status code and a latency
// histogram. Lock-free, so counting costs a request a few relaxed
// increments and never a lock shared with other connections.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane::api {

class RouteStats {
 public:
  // Upper bounds of the latency buckets, in seconds: a console file takes
  // tens of microseconds, an inventory of a thousand links tens of
  // milliseconds, a rollback seconds.
  static constexpr std::array<double, 16> kBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                   0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 599;

  void record(int status, std::chrono::steady_clock::duration elapsed) const;

  // What a scrape reads; each figure on its own, so figures read while
  // requests finish may disagree by those requests.
  std::uint64_t answered(int status) const;  // 0 outside 100..599
  // Requests whose latency fell in bucket i (kBuckets.size(): above the last).
  std::uint64_t inBucket(std::size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  double latencySumSeconds() const;

 private:
  mutable std::array<std::atomic<std::uint64_t>, kLastStatus - kFirstStatus + 1> statuses_{};
  mutable std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets_{};
  mutable std::atomic<std::uint64_t> sumNanos_{0};
};

}  // namespace corvane::api
