#pragma once
// The real server with a run directory of its own, and the few calls the
// checkpoint tests make of it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "checkpoint/snapshot.hpp"
#include "support/harness.hpp"

namespace corvane::test {

using nlohmann::json;
using Clock = std::chrono::system_clock;

struct Answer {
  int status = 0;
  json body;
};

class CheckpointServer {
 public:
  explicit CheckpointServer(std::string host = "127.0.0.1", std::vector<std::string> extraArgs = {})
      : host_(std::move(host)), extraArgs_(std::move(extraArgs)), port_(freePort()) {}

  void start() {
    proc_.reset();
    std::vector<std::string> args{
        "-addr", host_ + ":" + std::to_string(port_), "-meta", dir_.file("meta.json"), "-run-dir", runDir()};
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    proc_ = std::make_unique<ServerProcess>(std::move(args));
    ASSERT_TRUE(proc_->waitForPort(port_)) << proc_->stderrText();
  }
  void kill() {
    ASSERT_TRUE(proc_->signal(SIGKILL));
    ASSERT_TRUE(proc_->wait());
  }

  Answer call(std::string_view method, std::string_view path, std::string_view body = {}) const {
    HttpResponse r = http(port_, method, path, body);
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  json status() const { return call("GET", "/api/checkpoint").body; }

  // Polls until no checkpoint is open; the answer then, or a discarded
  // value when the time passed.
  json waitClosed(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      json s = status();
      if (s.is_object() && s["checkpoint"].is_null()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return json(json::value_t::discarded);
  }

  std::uint16_t port() const { return port_; }
  std::string runDir() const { return dir_.file("run"); }
  std::string checkpointFile() const { return runDir() + "/checkpoint.json"; }
  std::string log() const { return proc_ ? proc_->stderrText() : std::string(); }

 private:
  TempDir dir_;
  std::string host_;
  std::vector<std::string> extraArgs_;
  std::uint16_t port_;
  std::unique_ptr<ServerProcess> proc_;
};

inline Clock::time_point timeOf(const json& text) {
  auto t = checkpoint::parseTime(text.is_string() ? text.get<std::string>() : std::string());
  EXPECT_TRUE(t) << text;
  return t.value_or(Clock::time_point{});
}

inline void sleepUntil(Clock::time_point t) { std::this_thread::sleep_until(t); }

// What a rollback must put back on a link: state, MTU and every address the
// kernel does not make itself, with peer, broadcast and label.
inline std::string linkState(const std::string& name) {
  std::string out = name;
  json link = ipJson("link show dev " + name);
  if (!link.is_array() || link.empty()) return out + " missing";
  json flags = link[0].value("flags", json::array());
  out += std::find(flags.begin(), flags.end(), "UP") != flags.end() ? " up" : " down";
  out += " mtu " + std::to_string(link[0].value("mtu", 0));
  json addrs = ipJson("addr show dev " + name);
  for (const auto& a : addrs[0].value("addr_info", json::array())) {
    if (a.value("scope", "") == "link") continue;
    out += " " + a.value("local", "") + "/" + std::to_string(a.value("prefixlen", 0));
    for (const char* k : {"address", "broadcast", "label"})
      if (a.contains(k)) out += std::string(" ") + k + "=" + a[k].get<std::string>();
  }
  return out;
}

}  // namespace corvane::test
