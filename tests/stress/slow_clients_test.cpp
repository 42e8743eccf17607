// 500 clients send a request head one byte per second while a normal client
// polls the status endpoint: the normal requests keep succeeding quickly,
// and the read time-out (15 s) cuts every slow connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

constexpr int kSlowClients = 500;
constexpr auto kReadTimeout = std::chrono::seconds(15);
const std::string kHead = "GET /api/system/status HTTP/1.1\r\nHost: slow\r\nUser-Agent: one-byte-per-second\r\n\r\n";

struct Slow {
  int fd = -1;
  std::size_t sent = 0;
  Clock::time_point opened;
  Clock::duration lived{};
  bool answered = false;  // the server wrote something before closing
};

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SlowClients, NormalRequestsKeepFlowingAndSlowHeadsAreCutAtTheReadTimeout) {
  raiseFdLimit();
  test::LocalServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  const auto port = server.port;

  // Before: the latency of the same poll on an unloaded server.
  Latencies before;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    ASSERT_EQ(test::http(port, "GET", "/api/system/status").status, 200);
    before.add(Clock::now() - t0);
  }

  std::vector<Slow> slow(kSlowClients);
  for (auto& s : slow) {
    s.fd = connectTo(port);
    ASSERT_GE(s.fd, 0) << "connect: " << errno;
    s.opened = Clock::now();
  }

  // The normal client polls on a thread of its own, a new connection each time.
  std::atomic<bool> stop{false};
  Latencies during;
  int failures = 0;
  std::thread poller([&] {
    while (!stop) {
      auto t0 = Clock::now();
      auto r = test::http(port, "GET", "/api/system/status");
      during.add(Clock::now() - t0);
      if (r.status != 200) ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // One byte per second to every open slow connection; a close shows as
  // readable with EOF (or a reset).
  const auto start = Clock::now();
  const auto giveUp = start + kReadTimeout + std::chrono::seconds(10);
  int open = kSlowClients;
  auto nextByte = start;
  while (open > 0 && Clock::now() < giveUp) {
    if (Clock::now() >= nextByte) {
      for (auto& s : slow) {
        if (s.fd < 0 || s.sent >= kHead.size()) continue;
        if (::send(s.fd, kHead.data() + s.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++s.sent;
      }
      nextByte += std::chrono::seconds(1);
    }
    std::vector<pollfd> fds;
    std::vector<Slow*> who;
    for (auto& s : slow)
      if (s.fd >= 0) {
        fds.push_back({s.fd, POLLIN, 0});
        who.push_back(&s);
      }
    int wait = static_cast<int>(std::max<long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - Clock::now()).count()));
    if (::poll(fds.data(), fds.size(), wait) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buf[512];
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        who[i]->answered = true;
        continue;
      }
      if (n < 0 && errno == EAGAIN) continue;
      who[i]->lived = Clock::now() - who[i]->opened;
      ::close(who[i]->fd);
      who[i]->fd = -1;
      --open;
    }
  }
  stop = true;
  poller.join();

  Latencies lived;
  int stillOpen = 0, early = 0, answered = 0;
  for (auto& s : slow) {
    if (s.fd >= 0) {
      ++stillOpen;
      ::close(s.fd);
      continue;
    }
    lived.add(s.lived);
    if (s.lived < kReadTimeout - std::chrono::milliseconds(100)) ++early;
    if (s.answered) ++answered;
  }
  figure("slow clients: {} opened, {} cut, {} still open after {:.0f} s, {} cut early, {} answered before the cut",
         kSlowClients, kSlowClients - stillOpen, stillOpen, ms(Clock::now() - start) / 1000, early, answered);
  figure("slow clients: connection lifetime {}", lived.summary());
  figure("status poll unloaded: {}", before.summary());
  figure("status poll with {} slow clients: {}, failures {}", kSlowClients, during.summary(), failures);
  figure("server RSS with slow clients gone: {} KiB", rssKiB(server.process.pid()));

  EXPECT_EQ(stillOpen, 0);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(failures, 0);
  // Low latency: generous for a loaded CI machine, far below any time-out.
  EXPECT_LT(during.percentile(99), 1000.0);
  EXPECT_LT(lived.percentile(100), ms(kReadTimeout + std::chrono::seconds(3)));
  EXPECT_TRUE(server.process.running());
}

}  // namespace
}  // namespace corvane::stress
