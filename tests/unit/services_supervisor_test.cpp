// The supervisor with stand-ins for dnsmasq: small shell scripts that start
// like it (pid file once up) or fail like it (a "dnsmasq: ..." line and
// status 2).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "services/supervisor.hpp"
#include "support/harness.hpp"

namespace corvane::services {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary directory, so pid files and scripts of one test cannot be seen
// by another. Tests build their own Supervisor from settings(), after its script is written.
class SupervisorTest : public ::testing::Test {
 protected:
  // The interpreter line and the mode belong together: the file is started as a program, which
  // needs both an execute bit and a known interpreter.
  std::string script(std::string_view name, const std::string& body) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(test::writeFile(path, "#!/bin/sh\n" + body));
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The pauses are short so that retries fit into eventually(): even four pauses at the 80 ms cap
  // take 320 ms of its roughly 2 s.
  SupervisorSettings settings(const std::string& program) {
    SupervisorSettings s;
    s.binary = program;
    s.confFile = dir_.file("dnsmasq.conf");
    s.pidFile = dir_.file("dnsmasq.pid");
    s.firstBackoff = 20ms;
    s.maxBackoff = 80ms;
    return s;
  }

  // exec keeps the shell's pid, so the number written by $$ is also that of the sleep. Without
  // exec, killing the recorded pid would leave the sleep behind.
  std::string runs() const { return "echo $$ > " + dir_.file("dnsmasq.pid") + "\nexec sleep 30\n"; }

  // Polls up to 100 times, 20 ms apart, then asks once more for the result. A condition that held
  // in the loop must therefore still hold on that second call.
  template <class Pred>
  static bool eventually(Pred pred) {
    for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(20ms);
    return pred();
  }

  test::TempDir dir_;
  Logger log_{false};
};

TEST_F(SupervisorTest, StartsStopsAndHandsTheChildACleanSignalState) {
  // The server blocks SIGTERM and ignores SIGPIPE in every thread; both
  // would survive exec into dnsmasq.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The mask must be in place before the child is started, as a child inherits it. The last lines
  // undo both settings for the tests that follow in this process.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  ::signal(SIGPIPE, SIG_IGN);

  Supervisor sup(settings(script("dnsmasq", runs())), log_);
  EXPECT_TRUE(sup.installed());
  EXPECT_FALSE(sup.status().running);
  ASSERT_TRUE(sup.restart());
  ServiceStatus s = sup.status();
  ASSERT_TRUE(s.running && s.pid);
  EXPECT_TRUE(s.wanted);
  EXPECT_TRUE(s.startedAt.has_value());
  // Read without waiting: restart() may report success only once the pid file is there. The
  // newline is echo's.
  EXPECT_EQ(test::readFile(dir_.file("dnsmasq.pid")), std::to_string(*s.pid) + "\n");
  const std::string proc = test::readFile("/proc/" + std::to_string(*s.pid) + "/status");
  // Both masks are hexadecimal with signal n at bit n-1. An inherited SIGTERM (15) would show as
  // 4000 in SigBlk, an inherited SIGPIPE (13) as 1000 in SigIgn.
  EXPECT_NE(proc.find("SigBlk:\t0000000000000000"), std::string::npos) << proc;
  EXPECT_NE(proc.find("SigIgn:\t0000000000000000"), std::string::npos) << proc;

  const pid_t first = *s.pid;
  ASSERT_TRUE(sup.restart());
  EXPECT_NE(sup.status().pid, first);
  // Signal 0 only asks whether the pid exists. A zombie would still answer, so a failure shows
  // that the old child was reaped too.
  EXPECT_NE(::kill(first, 0), 0) << "the old one is gone";

  const pid_t second = *sup.status().pid;
  sup.stop();
  s = sup.status();
  EXPECT_FALSE(s.running || s.wanted || s.pid);
  EXPECT_EQ(s.lastError, "");
  // Two explicit restart() calls leave this at zero, as the counter is for starts the supervisor
  // makes by itself.
  EXPECT_EQ(s.restarts, 0u);
  EXPECT_NE(::kill(second, 0), 0);
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &term, nullptr), 0);
  ::signal(SIGPIPE, SIG_DFL);
}

TEST_F(SupervisorTest, AFailedStartSaysWhyAndIsRetriedWithGrowingPauses) {
  Supervisor sup(settings(script("dnsmasq",
                                 "echo 'dnsmasq: failed to create listening socket for port 53: "
                                 "Address already in use' >&2\nexit 2\n")),
                 log_);
  auto r = sup.restart();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().message,
      "dnsmasq exited with status 2: dnsmasq: failed to create listening socket for port 53: Address already "
      "in use");
  // Failed attempts count as restarts, so the number grows although the script never comes up.
  ASSERT_TRUE(eventually([&] { return sup.status().restarts >= 4; }));
  const ServiceStatus s = sup.status();
  EXPECT_TRUE(s.wanted);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.lastError, r.error().message);
  // Stopping ends the retries.
  sup.stop();
  const auto after = sup.status().restarts;
  // 200 ms is more than twice the longest pause, so a retry still pending after stop() would show
  // in the count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sup.status().restarts, after);
}

TEST_F(SupervisorTest, ADeathIsLoggedAndTheChildComesBack) {
  Supervisor sup(settings(script("dnsmasq", runs())), log_);
  ASSERT_TRUE(sup.restart());
  const pid_t first = *sup.status().pid;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Running alone proves nothing here, since the status may still describe the killed child. Only
  // a different pid shows the new one.
  ASSERT_TRUE(eventually([&] {
    const ServiceStatus s = sup.status();
    return s.running && s.pid && *s.pid != first;
  }));
  EXPECT_EQ(sup.status().restarts, 1u);
  // The reason outlives the automatic restart, so an operator can still see why the child died.
  EXPECT_EQ(sup.status().lastError, "dnsmasq killed by signal 9");
  // A change that starts it cleanly forgets the old reason.
  ASSERT_TRUE(sup.restart());
  EXPECT_EQ(sup.status().lastError, "");
}

TEST_F(SupervisorTest, TestRunsTheProgramWithTheFile) {
  // The script exits with 9 unless it gets exactly these two arguments in this order. The path
  // comes from the call to test(), not from confFile in the settings.
  Supervisor ok(settings(script("ok",
                                "[ \"$1\" = --test ] && [ \"$2\" = --conf-file=/x.conf ] || exit 9\n"
                                "echo 'dnsmasq: syntax check OK.'\n")),
                log_);
  EXPECT_TRUE(ok.test("/x.conf"));
  Supervisor bad(settings(script("bad", "echo 'dnsmasq: bad option at line 3 of /x.conf' >&2\nexit 1\n")),
                 log_);
  auto r = bad.test("/x.conf");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "dnsmasq --test refused the configuration: dnsmasq: bad option at line 3 of /x.conf");
  Supervisor missing(settings(dir_.file("none")), log_);
  EXPECT_FALSE(missing.installed());
}

}  // namespace
}  // namespace corvane::services
