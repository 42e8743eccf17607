// 50 clients for 20 s on a mix of endpoints: lists, lookups, status, routes,
// metadata for a name of each client's own, and link-state toggles on veth
// links. No connection errors, no unexpected statuses, and at the end the
// metadata file holds exactly each client's last change.
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

// Runs many clients at once against one server, then checks that no change was lost or mixed up.
// Each thread keeps one connection open, draws requests by weight and notes results in its own
// Client, so the threads share only the stop flag and need no lock. After the join the notes are
// merged into figures, and the metadata file that must result is rebuilt as text from them and
// compared byte for byte.
constexpr int kClients = 50;
// Far fewer links than clients, so several clients toggle the same link.
constexpr int kLinks = 8;
constexpr auto kDuration = std::chrono::seconds(20);

struct Kind {
  std::string name;
  int weight;
};
// The weights add up to 100, so each reads as a percentage. The name selects the request in the
// client loop and is also the latency key; a new kind needs a branch there, or its path stays
// empty.
const std::vector<Kind> kKinds = {{"list", 20}, {"lookup", 15}, {"status", 15}, {"vlans", 10},
                                  {"routes", 10}, {"metadata", 20}, {"state", 10}};

struct Client {
  std::map<std::string, Latencies> latency;
  std::map<std::string, int> unexpected;  // "kind status message" -> count
  int connectionErrors = 0;
  int reconnects = 0;
  // An empty role means that no change of this client was answered 200.
  std::string role, description;  // the last metadata change answered 200
  std::set<int> linksChanged;      // links whose state change answered 200
};

std::string jsonEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '"': out += "\\\""; break;
      default: out += c;
    }
  }
  return out;
}

TEST(MixedLoad, FiftyClientsTwentySecondsNoErrorsAndExactMetadata) {
  raiseFdLimit();
  for (int i = 0; i < kLinks; ++i) {
    const std::string a = "sv" + std::to_string(i), b = "sp" + std::to_string(i);
    ASSERT_TRUE(test::ip("link add " + a + " type veth peer name " + b));
    // No IPv6 on them, so toggles do not add and remove link-local addresses.
    test::runCommand("sysctl -qw net.ipv6.conf." + a + ".disable_ipv6=1 net.ipv6.conf." + b + ".disable_ipv6=1");
    // Only the peer is brought up here; the sv end is the one the clients switch.
    ASSERT_TRUE(test::ip("link set " + b + " up"));
  }

  test::LocalServer server;
  ASSERT_TRUE(server.ready()) << server.why();
  const auto port = server.port;
  const std::string& meta = server.meta;

  // Sized once before the threads start and never grown, so the reference each thread holds stays
  // valid.
  std::vector<Client> clients(kClients);
  std::atomic<bool> stop{false};
  auto body = [&](int id) {
    Client& me = clients[id];
    // A fixed seed per client (client 3 uses 1003) repeats its sequence of draws from run to run;
    // only the interleaving differs.
    std::mt19937 rng(1000 + id);
    std::vector<int> weights;
    for (const auto& k : kKinds) weights.push_back(k.weight);
    // Yields an index into kKinds, with "list" drawn 20 times in 100.
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    // The zero padding makes name order equal id order: stress-02 sorts before stress-10. The
    // expected text below depends on it.
    const std::string own = fmt::format("stress-{:02d}", id);
    auto conn = std::make_unique<test::Connection>(port);
    for (int n = 0; !stop; ++n) {
      if (!conn->connected()) {
        ++me.connectionErrors;
        conn = std::make_unique<test::Connection>(port);
        continue;
      }
      const Kind& kind = kKinds[pick(rng)];
      const int link = static_cast<int>(rng() % kLinks);
      std::string method = "GET", path, req, role, description;
      if (kind.name == "list") path = "/api/interfaces";
      if (kind.name == "lookup") path = "/api/interfaces/sv" + std::to_string(link);
      if (kind.name == "status") path = "/api/system/status";
      if (kind.name == "vlans") path = "/api/vlans";
      if (kind.name == "routes") path = "/api/routes";
      if (kind.name == "metadata") {
        method = "POST";
        path = "/api/interfaces/" + own + "/metadata";
        // The round number makes each change distinct, so an older one left in the file would
        // show: client 3 in round 17 sends r3-17.
        role = fmt::format("r{}-{}", id, n);
        description = fmt::format("client {} change {} <&>", id, n);
        req = fmt::format(R"({{"role":"{}","description":"{}"}})", role, description);
      }
      if (kind.name == "state") {
        method = "POST";
        path = "/api/interfaces/sv" + std::to_string(link) + "/state";
        req = rng() % 2 ? R"({"state":"up"})" : R"({"state":"down"})";
      }
      const auto t0 = Clock::now();
      auto r = conn->request(method, path, req);
      me.latency[kind.name].add(Clock::now() - t0);
      // Status 0 is taken as no answer: it counts as a connection error and nothing is noted as
      // changed.
      if (r.status == 0) {
        ++me.connectionErrors;
        conn = std::make_unique<test::Connection>(port);
        continue;
      }
      // The start of the body is part of the key, so equal failures add up under one entry.
      if (r.status != 200) ++me.unexpected[fmt::format("{} {} {}", kind.name, r.status, r.body.substr(0, 120))];
      if (kind.name == "state" && r.status == 200) me.linksChanged.insert(link);
      // Only this client writes this name, one request at a time, so the last change answered 200
      // is the one the file must hold.
      if (kind.name == "metadata" && r.status == 200) {
        me.role = role;
        me.description = description;
      }
      // The server may ask for a new connection; that is counted apart and is no error.
      if (r.header("Connection") == "close") {
        ++me.reconnects;
        conn = std::make_unique<test::Connection>(port);
      }
    }
  };

  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) threads.emplace_back(body, i);
  std::this_thread::sleep_for(kDuration);
  // The flag is read between requests, so each thread finishes and notes its current one before
  // the join. No change is in flight when the file is read.
  stop = true;
  for (auto& t : threads) t.join();
  const double seconds = ms(Clock::now() - start) / 1000;

  std::map<std::string, Latencies> all;
  std::map<std::string, int> unexpected;
  int connectionErrors = 0, reconnects = 0;
  std::size_t total = 0;
  for (auto& c : clients) {
    for (auto& [k, l] : c.latency) {
      // The raw samples are joined because percentiles of single clients cannot be combined.
      all[k].values.insert(all[k].values.end(), l.values.begin(), l.values.end());
      total += l.values.size();
    }
    for (auto& [k, n] : c.unexpected) unexpected[k] += n;
    connectionErrors += c.connectionErrors;
    reconnects += c.reconnects;
  }
  // The number of unexpected statuses is that of distinct entries; how often each occurred is
  // printed below.
  figure("mixed load: {} clients, {:.1f} s, {} requests, {:.0f} requests/s, {} connection errors, {} unexpected "
         "statuses, {} server-closed connections",
         kClients, seconds, total, static_cast<double>(total) / seconds, connectionErrors, unexpected.size(),
         reconnects);
  for (auto& [k, l] : all) figure("mixed load: {:<9} {}", k, l.summary());
  for (auto& [k, n] : unexpected) figure("mixed load: unexpected x{}: {}", n, k);
  figure("server RSS after the run: {} KiB", rssKiB(server.process.pid()));

  EXPECT_EQ(connectionErrors, 0);
  EXPECT_TRUE(unexpected.empty());

  // The file, exactly: every client's last answered change, names in order.
  std::string expected = "{\n  \"interfaces\": {\n";
  bool first = true;
  for (int i = 0; i < kClients; ++i) {
    if (clients[i].role.empty()) continue;  // never changed
    // The comma goes before each entry but the first, so skipped clients leave no stray one.
    if (!first) expected += ",\n";
    first = false;
    expected += fmt::format("    \"stress-{:02d}\": {{\n      \"role\": \"{}\",\n      \"description\": \"{}\"\n    }}", i,
                            clients[i].role, jsonEscaped(clients[i].description));
  }
  // A link whose state the API changed is marked managed, for the boot files.
  std::set<std::string> managed;
  // The set drops links that several clients changed and sorts the names.
  for (const Client& c : clients)
    for (int link : c.linksChanged) managed.insert("sv" + std::to_string(link));
  // Links follow the clients because "stress-" sorts before "sv".
  for (const std::string& name : managed) {
    if (!first) expected += ",\n";
    first = false;
    // Role and description are empty since no client posts metadata for a link.
    expected += fmt::format("    \"{}\": {{\n      \"role\": \"\",\n      \"description\": \"\",\n      \"managed\": true\n    }}",
                            name);
  }
  expected += "\n  }\n}";
  EXPECT_EQ(test::readFile(meta), expected);
  EXPECT_TRUE(server.process.running());
}

}  // namespace
}  // namespace corvane::stress
