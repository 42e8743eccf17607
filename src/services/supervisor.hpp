#pragma once
// Runs dnsmasq as a child of ours and keeps it running: started and
// stopped on request, restarted with growing pauses when it dies. One
// thread of its own watches the child; callers never wait on it for longer
// than a start or a stop takes.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"

namespace corvane::services {

struct SupervisorSettings {
  std::string binary;    // dnsmasq
  std::string confFile;  // the configuration it runs with
  std::string pidFile;   // the one that confFile names: written once dnsmasq is up
  std::chrono::milliseconds firstBackoff{250};
  std::chrono::milliseconds maxBackoff{30'000};
  // A child that ran this long before dying starts the pauses over.
  std::chrono::milliseconds stableAfter{10'000};
  // How long a start may take before it counts as running anyway, and a
  // stop before SIGKILL follows SIGTERM.
  std::chrono::milliseconds startWait{3'000};
  std::chrono::milliseconds stopWait{3'000};
};

struct ServiceStatus {
  bool installed = false;
  bool wanted = false;   // it should be running
  bool running = false;  // a child is up
  std::optional<pid_t> pid;
  std::optional<std::time_t> startedAt;
  std::string lastError;       // empty: none since the last successful start
  std::uint64_t restarts = 0;  // after unexpected exits
};

// The result of a child run to its end: exit code (128 + signal when
// killed) and everything it wrote to stdout and stderr.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs argv[0] with argv, no shell, standard input from /dev/null; gives
// up (SIGKILL) after timeout.
Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// "exited with status 2" or "killed by signal 9".
std::string describeExit(int waitStatus);

class Supervisor {
 public:
  Supervisor(SupervisorSettings settings, const Logger& log);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Whether the binary is there and executable.
  bool installed() const;

  // dnsmasq --test on a configuration file; the error holds its words.
  Result<void> test(const std::string& confFile) const;

  // (Re)starts dnsmasq with the configuration file now in place, and
  // returns once it is up or has failed to start (it is then retried).
  Result<void> restart();
  // Stops dnsmasq and keeps it stopped.
  void stop();
  // Stops dnsmasq and the watching thread; for the end of the process.
  void shutdown();

  ServiceStatus status() const;

 private:
  enum class Command { none, restart, stop, quit };

  void run();
  void handle(Command cmd);
  Result<void> spawn();
  void terminateChild();
  void onChildExit(int waitStatus);
  void readOutput();
  void wake();

  SupervisorSettings settings_;
  const Logger& log_;
  std::thread thread_;
  int wakeFd_ = -1;

  mutable std::mutex mu_;
  std::condition_variable done_;
  Command pending_ = Command::none;
  std::uint64_t requested_ = 0;  // commands asked for
  std::uint64_t handled_ = 0;    // commands carried out
  std::optional<Error> result_;  // of the last handled command
  bool stopped_ = false;         // the thread has ended
  ServiceStatus status_;

  // Owned by the watching thread.
  pid_t child_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;
  std::string partial_;  // output since the last line break
  std::deque<std::string> lastLines_;
  std::chrono::steady_clock::time_point childStart_;
  std::chrono::milliseconds backoff_{0};
  std::optional<std::chrono::steady_clock::time_point> restartAt_;
};

}  // namespace corvane::services
