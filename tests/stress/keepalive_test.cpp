// 1,000 keep-alive connections held open at once: every one stays usable,
// and the server's memory stays small (≤ 10 MiB idle after start-up, ≤ 16 MiB
// with all connections held).
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

constexpr int kConnections = 1000;
// Idle memory is mostly shared library pages the loader touched; OpenSSL's
// relocated tables alone are about 1.7 MiB of it.
constexpr long kIdleLimitKiB = 10 * 1024;
constexpr long kLoadedLimitKiB = 16 * 1024;

TEST(KeepAlive, AThousandConnectionsHeldInLittleMemory) {
  raiseFdLimit();
  test::LocalServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  const auto port = server.port;
  // One request so that lazily built state (the console files, the worker
  // pool) is in place before the idle figure is taken.
  ASSERT_EQ(test::http(port, "GET", "/api/system/status").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long idle = rssKiB(server.process.pid());

  std::vector<std::unique_ptr<test::Connection>> conns;
  Latencies first;
  int failed = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<test::Connection>(port);
    if (!c->connected()) {
      ++failed;
      continue;
    }
    auto t = Clock::now();
    auto r = c->request("GET", i % 2 ? "/api/system/status" : "/app.js");
    first.add(Clock::now() - t);
    if (r.status != 200 || r.header("Connection") == "close") ++failed;
    conns.push_back(std::move(c));
  }
  const auto opened = Clock::now() - t0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long held = rssKiB(server.process.pid());

  // Every held connection still answers a second request.
  Latencies second;
  int lost = 0;
  for (auto& c : conns) {
    auto t = Clock::now();
    auto r = c->request("GET", "/api/vlans");
    second.add(Clock::now() - t);
    if (r.status != 200) ++lost;
  }
  const long after = rssKiB(server.process.pid());
  conns.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long released = rssKiB(server.process.pid());

  figure("keep-alive: {} connections opened in {:.0f} ms, {} failed, {} lost on the second request", kConnections,
         ms(opened), failed, lost);
  figure("keep-alive: first request {}", first.summary());
  figure("keep-alive: second request {}", second.summary());
  figure("server RSS: idle after start-up {} KiB ({:.1f} MiB), {} connections held {} KiB ({:.1f} MiB), "
         "after a request on each {} KiB, all closed {} KiB",
         idle, static_cast<double>(idle) / 1024, kConnections, held, static_cast<double>(held) / 1024, after, released);

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_LE(idle, kIdleLimitKiB);
  EXPECT_LE(held, kLoadedLimitKiB);
  EXPECT_LE(after, kLoadedLimitKiB);
}

}  // namespace
}  // namespace corvane::stress
