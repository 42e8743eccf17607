/*
 * Runs dnsmasq as a child process and keeps it alive from one background thread. Callers post a
 * command under mu_, wake the thread through an eventfd and, for restart and stop, block until it
 * has been handled; the thread polls that eventfd together with the child's pidfd and output pipe.
 * An exit that nobody asked for is logged with its reason and followed by a new start after a
 * growing delay. status_, the command counters and result_ are shared under mu_; the child's
 * descriptors, the restart timer and the delay belong to the thread and need no lock.
 */
#include "services/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/atomic_file.hpp"

namespace corvane::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// dnsmasq's lines kept for the reason of an exit.
constexpr std::size_t kKeptLines = 8;
// How often a start looks for the pid file.
constexpr auto kStartPoll = 20ms;

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout and stderr
};

// fork and exec without a shell. The child gets an empty signal mask and
// default dispositions (both survive exec, and the server blocks SIGTERM and
// ignores SIGPIPE), dies with the thread that started it, and keeps no
// descriptor of ours but the output pipe.
Result<Child> spawnChild(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program");
  // Built before the fork, since a child forked from a threaded process should not allocate. The
  // pointers borrow from argv.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected(wrap("pipe", errnoError(errno)));
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    const int err = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::unexpected(pathError("open", "/dev/null", err));
  }
  // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
  // and the changed parent pid tells the child to quit.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    constexpr char msg[] = "cannot execute the program\n";
    (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
  }
  // Saved before the closes can overwrite it. The parent must drop its write end, or reading the
  // pipe would never reach end of file.
  const int forkErr = errno;
  ::close(pipeFds[1]);
  ::close(devnull);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return std::unexpected(wrap("fork", errnoError(forkErr)));
  }
  return Child{pid, pipeFds[0]};
}

// A pidfd turns readable when the process exits, so one poll can wait for the exit, output and
// commands together.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137.
int exitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Rounds up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout. A deadline
// already past gives 0.
int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string describeExit(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
  return "stopped";
}

// Collects output until the pipe closes, then reaps the child. A program that cannot be executed
// is not an error here: it shows as status 127 with the message in the output.
Result<RunResult> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto child = spawnChild(argv);
  if (!child) return std::unexpected(child.error());
  const auto deadline = Clock::now() + timeout;
  RunResult r;
  char buf[4096];
  bool timedOut = false;
  while (true) {
    pollfd p{child->out, POLLIN, 0};
    const int n = ::poll(&p, 1, msUntil(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      timedOut = true;
      break;
    }
    const ssize_t got = ::read(child->out, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(got));
  }
  ::close(child->out);
  // Comes before waitpid, which would otherwise block for as long as the program chose to run.
  if (timedOut) ::kill(child->pid, SIGKILL);
  int ws = 0;
  while (::waitpid(child->pid, &ws, 0) < 0 && errno == EINTR) {
  }
  r.status = exitCode(ws);
  if (timedOut) return fail(argv[0] + " took longer than " + std::to_string(timeout.count()) + " ms");
  return r;
}

Supervisor::Supervisor(SupervisorSettings settings, const Logger& log)
    : settings_(std::move(settings)), log_(log) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because run() polls wakeFd_ at once.
  thread_ = std::thread([this] { run(); });
}

Supervisor::~Supervisor() {
  // Joins the thread first, which still polls wakeFd_ until it ends.
  shutdown();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool Supervisor::installed() const { return ::access(settings_.binary.c_str(), X_OK) == 0; }

// Runs on the caller's thread and leaves the supervised child alone, so a configuration can be
// tried while dnsmasq serves.
Result<void> Supervisor::test(const std::string& confFile) const {
  auto r = runProgram({settings_.binary, "--test", "--conf-file=" + confFile}, 10s);
  if (!r) return std::unexpected(wrap("dnsmasq --test", r.error()));
  if (r->status != 0) return fail("dnsmasq --test refused the configuration: " + trimmed(r->output));
  return {};
}

void Supervisor::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

// Takes a ticket and waits until handled_ reaches it. If two callers draw 5 and 6 before the
// thread wakes, it restarts once, sets handled_ to 6 and both get the same result. Calling this
// from the supervisor thread would wait forever.
Result<void> Supervisor::restart() {
  std::unique_lock lock(mu_);
  if (stopped_) return fail("the service supervisor has stopped");
  pending_ = Command::restart;
  const auto mine = ++requested_;
  wake();
  done_.wait(lock, [&] { return handled_ >= mine; });
  if (result_) return std::unexpected(*result_);
  return {};
}

void Supervisor::stop() {
  std::unique_lock lock(mu_);
  if (stopped_) return;
  pending_ = Command::stop;
  const auto mine = ++requested_;
  wake();
  done_.wait(lock, [&] { return handled_ >= mine; });
}

void Supervisor::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !thread_.joinable()) return;
    pending_ = Command::quit;
    ++requested_;
    wake();
  }
  // Joined without mu_, which the thread needs to finish the quit command.
  if (thread_.joinable()) thread_.join();
}

ServiceStatus Supervisor::status() const {
  std::lock_guard lock(mu_);
  ServiceStatus s = status_;
  s.installed = installed();
  return s;
}

// Every start of dnsmasq happens on this thread: the child's death signal is tied to the thread
// that forked it, so a short-lived caller's thread would take dnsmasq down with it.
void Supervisor::run() {
  while (true) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wakeFd_, POLLIN, 0};
    // The slots shift with what is open: without a child both indexes are 1 and n is 1, so the
    // checks below skip them.
    const nfds_t pidAt = n;
    if (pidFd_ >= 0) fds[n++] = {pidFd_, POLLIN, 0};
    const nfds_t outAt = n;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    const int timeout = restartAt_ ? msUntil(*restartAt_) : -1;
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) {
      log_.error(std::string("dnsmasq supervisor: poll: ") + errnoText(errno));
      // Keeps a lasting poll failure from spinning the loop.
      std::this_thread::sleep_for(100ms);
      continue;
    }
    if (outFd_ >= 0 && outAt < n && fds[outAt].revents) readOutput();
    if (pidFd_ >= 0 && pidAt < n && fds[pidAt].revents) {
      int ws = 0;
      if (::waitpid(child_, &ws, WNOHANG) == child_) onChildExit(ws);
    }
    Command cmd = Command::none;
    std::uint64_t upTo = 0;
    if (fds[0].revents) {
      std::uint64_t count;
      (void)!::read(wakeFd_, &count, sizeof count);
      // The command and the counter are taken under one lock, so upTo covers exactly the requests
      // merged into cmd. A later request raises the eventfd again and gets its own pass.
      std::lock_guard lock(mu_);
      cmd = pending_;
      pending_ = Command::none;
      upTo = requested_;
    }
    if (cmd != Command::none) {
      // Runs without mu_, since stopping and starting can take seconds and status() must not wait
      // for them.
      handle(cmd);
      std::lock_guard lock(mu_);
      handled_ = upTo;
      stopped_ = cmd == Command::quit;
      done_.notify_all();
      if (stopped_) return;
    } else if (restartAt_ && Clock::now() >= *restartAt_) {
      restartAt_.reset();
      bool wanted;
      {
        std::lock_guard lock(mu_);
        wanted = status_.wanted;
      }
      // The result can be dropped: a failed start records its error and sets the next timer
      // itself.
      if (wanted && child_ < 0) (void)spawn();
    }
  }
}

void Supervisor::handle(Command cmd) {
  // A timer left from an earlier exit would otherwise start dnsmasq again after a stop.
  restartAt_.reset();
  terminateChild();
  {
    std::lock_guard lock(mu_);
    status_.wanted = cmd == Command::restart;
    result_.reset();
  }
  if (cmd != Command::restart) return;
  backoff_ = settings_.firstBackoff;
  auto started = spawn();
  std::lock_guard lock(mu_);
  // The reason of an earlier death stays until a change starts it cleanly.
  if (started) {
    status_.lastError.clear();
  } else {
    // The caller gets the error, but wanted stays true and the failed start has already scheduled
    // another try.
    result_ = started.error();
  }
}

// Starts the child and waits for it to come up. The old pid file goes first, so that a leftover
// cannot pass for the new child's.
Result<void> Supervisor::spawn() {
  ::unlink(settings_.pidFile.c_str());
  // --conf-file also keeps dnsmasq from reading /etc/dnsmasq.conf (and so
  // the conf-dir of /etc/dnsmasq.d that it may name).
  auto child = spawnChild({settings_.binary, "--keep-in-foreground", "--conf-file=" + settings_.confFile});
  if (!child) {
    const Error e = wrap("cannot start dnsmasq", child.error());
    std::lock_guard lock(mu_);
    status_.lastError = e.message;
    restartAt_ = Clock::now() + backoff_;
    return std::unexpected(e);
  }
  child_ = child->pid;
  outFd_ = child->out;
  pidFd_ = pidfdOpen(child_);
  partial_.clear();
  lastLines_.clear();
  childStart_ = Clock::now();
  {
    std::lock_guard lock(mu_);
    status_.pid = child_;
    status_.startedAt = std::time(nullptr);
  }
  // Up once the pid file names it: dnsmasq writes it after binding its
  // sockets, and exits instead when it cannot.
  const auto deadline = Clock::now() + settings_.startWait;
  const std::string expect = std::to_string(child_);
  while (Clock::now() < deadline) {
    pollfd fds[2] = {{pidFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
    ::poll(fds, outFd_ >= 0 ? 2 : 1, static_cast<int>(kStartPoll.count()));
    if (outFd_ >= 0 && fds[1].revents) readOutput();
    if (fds[0].revents) {
      int ws = 0;
      if (::waitpid(child_, &ws, WNOHANG) == child_) {
        onChildExit(ws);
        std::lock_guard lock(mu_);
        // onChildExit() has just stored the reason in lastError; it takes mu_ itself, so the lock
        // comes after it.
        return fail(status_.lastError);
      }
    }
    auto pid = readFile(settings_.pidFile);
    // A half-written file, such as 12 for pid 1234, does not match and is read again on the next
    // round.
    if (pid && trimmed(*pid) == expect) break;
  }
  std::lock_guard lock(mu_);
  // Reached on a matching pid file or when startWait runs out; a later death is noticed by run().
  status_.running = true;
  return {};
}

// Does a single read per call, because the pipe is blocking: call it after poll has reported the
// descriptor.
void Supervisor::readOutput() {
  char buf[4096];
  const ssize_t got = ::read(outFd_, buf, sizeof buf);
  if (got <= 0) {
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    ::close(outFd_);
    outFd_ = -1;
    return;
  }
  // A line may be split across reads: "abc\nde" logs abc and keeps de, and a following "f\n"
  // completes def.
  partial_.append(buf, static_cast<std::size_t>(got));
  std::size_t nl;
  while ((nl = partial_.find('\n')) != std::string::npos) {
    std::string lineText = trimmed(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
    if (lineText.empty()) continue;
    log_.info(lineText);
    lastLines_.push_back(std::move(lineText));
    if (lastLines_.size() > kKeptLines) lastLines_.pop_front();
  }
}

// Expects a child that has already been reaped. Drains the pipe, clears the child's state and, if
// dnsmasq is still wanted, sets the restart timer.
void Supervisor::onChildExit(int waitStatus) {
  // What it said last is usually why it went.
  while (outFd_ >= 0) {
    pollfd p{outFd_, POLLIN, 0};
    // Stops when nothing is waiting rather than at end of file, which a surviving descendant
    // holding the pipe could delay.
    if (::poll(&p, 1, 0) <= 0) break;
    readOutput();
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (pidFd_ >= 0) ::close(pidFd_);
  outFd_ = pidFd_ = -1;
  child_ = -1;
  const bool stable = Clock::now() - childStart_ >= settings_.stableAfter;
  if (stable) backoff_ = settings_.firstBackoff;
  std::string why = "dnsmasq " + describeExit(waitStatus);
  // dnsmasq says why it gives up; a signal's sender is not in its output.
  if (WIFEXITED(waitStatus) && !lastLines_.empty()) why += ": " + lastLines_.back();
  std::lock_guard lock(mu_);
  status_.running = false;
  status_.pid.reset();
  status_.lastError = why;
  // False after terminateChild(), so a requested stop counts no restart and sets no timer.
  if (!status_.wanted) return;
  ++status_.restarts;
  restartAt_ = Clock::now() + backoff_;
  log_.warning(why + "; restarting in " + std::to_string(backoff_.count()) + " ms");
  // Doubled after use: with a first delay of 500 ms and a maximum of 3000, the waits are 500,
  // 1000, 2000, 3000. A run of at least stableAfter starts over at the first.
  backoff_ = std::min(backoff_ * 2, settings_.maxBackoff);
}

void Supervisor::terminateChild() {
  if (child_ < 0) return;
  {
    std::lock_guard lock(mu_);
    status_.wanted = false;  // an exit now is ours, not a failure
  }
  ::kill(child_, SIGTERM);
  const auto deadline = Clock::now() + settings_.stopWait;
  int ws = 0;
  while (true) {
    pollfd p{pidFd_, POLLIN, 0};
    ::poll(&p, 1, msUntil(deadline));
    if (::waitpid(child_, &ws, WNOHANG) == child_) break;
    if (Clock::now() >= deadline) {
      ::kill(child_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block.
      while (::waitpid(child_, &ws, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  onChildExit(ws);
  std::lock_guard lock(mu_);
  // A stop we asked for is no error.
  status_.lastError.clear();
}

}  // namespace corvane::services
