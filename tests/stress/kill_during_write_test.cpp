// The server killed with SIGKILL at random moments while it rewrites the
// metadata file, again and again: after each kill the file holds the last
// answered change or the one in flight, whole, and the restarted server
// loads exactly that.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

using nlohmann::json;

constexpr int kKills = 35;

// Large, so that each rewrite of the file takes a while and a kill often
// lands in the middle of one; derived from the role so a torn file shows.
std::string descriptionFor(const std::string& role) {
  std::string d;
  while (d.size() < 256 * 1024) d += role + ";";
  return d;
}

TEST(KillDuringWrite, FileIsAlwaysTheOldOrTheNewContent) {
  test::TempDir dir;
  const std::string meta = dir.file("meta.json");
  std::mt19937 rng(7);
  std::string fileRole;  // what the file held after the previous kill
  int killedInFlight = 0, writesAnswered = 0, tornOrEmpty = 0;
  Latencies restart;

  for (int k = 0; k < kKills; ++k) {
    const auto t0 = Clock::now();
    test::LocalServer server(meta);
    ASSERT_TRUE(server.ready()) << "kill " << k << "\n" << server.why();
    const auto port = server.port;
    restart.add(Clock::now() - t0);

    // The restarted server loaded what the file held.
    auto lo = json::parse(test::http(port, "GET", "/api/interfaces/lo").body, nullptr, false);
    ASSERT_TRUE(lo.is_object()) << "kill " << k;
    if (k > 0) {
      EXPECT_EQ(lo.value("role", "?"), fileRole) << "kill " << k;
      EXPECT_EQ(lo.value("description", "?"), descriptionFor(fileRole)) << "kill " << k;
    }

    // Writes back to back until the kill; acked is the last one answered,
    // sent the one in flight.
    std::atomic<int> acked{-1}, sent{-1};
    std::atomic<bool> stop{false};
    auto role = [k](int n) { return fmt::format("k{}-w{}", k, n); };
    std::thread writer([&] {
      test::Connection conn(port);
      for (int n = 0; !stop; ++n) {
        sent = n;
        const std::string body =
            fmt::format(R"({{"role":"{}","description":"{}"}})", role(n), descriptionFor(role(n)));
        auto r = conn.request("POST", "/api/interfaces/lo/metadata", body);
        if (r.status != 200) return;
        acked = n;
      }
    });
    // At least one write answered, then a random moment.
    const auto firstBy = Clock::now() + std::chrono::seconds(20);
    while (acked < 0 && Clock::now() < firstBy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(acked, 0) << "kill " << k << ": no write answered\n" << server.why();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 250));
    ASSERT_TRUE(server.process.signal(SIGKILL));
    EXPECT_EQ(server.process.wait(), 128 + SIGKILL);
    stop = true;
    writer.join();
    writesAnswered += acked + 1;
    if (sent > acked) ++killedInFlight;

    const std::string text = test::readFile(meta);
    auto doc = json::parse(text, nullptr, false);
    std::string got;
    if (doc.is_object() && doc["interfaces"].is_object() && doc["interfaces"]["lo"].is_object())
      got = doc["interfaces"]["lo"].value("role", "");
    const bool whole = !got.empty() && doc["interfaces"]["lo"].value("description", "") == descriptionFor(got);
    const bool oldOrNew = got == role(acked) || (sent > acked && got == role(sent));
    if (!whole) ++tornOrEmpty;
    EXPECT_TRUE(whole && oldOrNew) << "kill " << k << ": file of " << text.size() << " bytes holds role \"" << got
                                   << "\", last answered " << role(acked) << ", in flight " << role(sent);
    fileRole = got;
  }

  const auto stray = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename() != "meta.json") ++n;
    return n;
  };
  const int leftBehind = stray();
  {
    // The next start sweeps what the kills left.
    test::LocalServer server(meta);
    ASSERT_TRUE(server.ready()) << server.why();
  }
  figure("kill during write: {} kills, {} with a write in flight, {} writes answered, {} torn or empty files, "
         "{} temporary files left by the kills, {} after the next start",
         kKills, killedInFlight, writesAnswered, tornOrEmpty, leftBehind, stray());
  figure("kill during write: restart to listening {}", restart.summary());
  EXPECT_EQ(tornOrEmpty, 0);
  EXPECT_EQ(stray(), 0);
}

}  // namespace
}  // namespace corvane::stress
