/*
 * Runs programs in process groups of their own, talks HTTP/1.1 to loopback ports over raw sockets
 * and runs shell commands. A child goes from fork and execv through the wait functions to the
 * destructor, and its exit code is stored once it has been reaped, so later calls neither wait for
 * nor signal that pid again. Incoming bytes pass through Connection::fill into one buffer;
 * readResponse takes one answer off its front and leaves the rest for the next call. Deadlines are
 * absolute, so the reads that make up one answer share a single time budget.
 */
#include "support/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// The sizes are compared first because a string_view need not end in a null; with a bounded
// compare alone, "Host" would also match the start of "Hosts".
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Follows the shell's convention, so a child killed by SIGKILL (9) gives 137 and one that ended
// with exit(3) gives 3.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Returns a connected socket or -1. The socket stays non-blocking after the connect, which is why
// send and fill poll before they transfer and retry on EAGAIN.
int connectTo(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // poll reports a refused connect as writable as well, so only SO_ERROR tells success from
    // failure.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string buildRequest(std::string_view method, std::string_view path, std::string_view body,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         bool close) {
  auto has = [&](std::string_view name) {
    for (const auto& [n, v] : headers)
      if (sameName(n, name)) return true;
    return false;
  };
  std::string req;
  req.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  // Defaults are added only where the caller gave no header of that name, in any case. A test can
  // thus send its own Host or a Content-Length that does not match the body.
  if (!has("Host")) req += "Host: 127.0.0.1\r\n";
  if (close && !has("Connection")) req += "Connection: close\r\n";
  // A POST without a body still announces "Content-Length: 0", while a GET without one sends no
  // length at all.
  bool wantsLength = !body.empty() || method == "POST" || method == "PUT" || method == "DELETE";
  if (wantsLength && !has("Content-Length") && !has("Transfer-Encoding"))
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [n, v] : headers) req.append(n).append(": ").append(v).append("\r\n");
  req += "\r\n";
  req.append(body);
  return req;
}

}  // namespace

// ---- files ----

TempDir::TempDir() {
  char tmpl[] = "/tmp/corvane-test-XXXXXX";
  if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  // The path stays empty when mkdtemp failed, and then there is nothing to remove.
  if (path_.empty()) return;
  // With an error_code, remove_all reports a failed removal instead of throwing, which in a
  // destructor would end the whole test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The flush pushes buffered bytes out before the state is read, so a full disk shows up as
  // false. A file that could not be opened gives false as well.
  return static_cast<bool>(out.flush());
}

// ---- processes ----

ServerProcess::ServerProcess(std::vector<std::string> args, std::string program)
    : stdoutPath_(dir_.file("stdout")), stderrPath_(dir_.file("stderr")) {
  std::vector<std::string> argv;
  argv.push_back(program);
  for (auto& a : args) argv.push_back(std::move(a));
  // Built before the fork, since allocating memory in the child of a threaded process can
  // deadlock. The pointers refer into argv, which must not change until execv has run; the null
  // marks the end of the list.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    // _exit leaves without running the parent's exit handlers or flushing its copied stdio
    // buffers. A program that cannot be started therefore shows as exit code 127.
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The test may block or ignore signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers are reset by execv, but ignored signals and the signal mask are inherited, so both
    // need resetting here.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) ::signal(sig, SIG_DFL);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  if (pid_ > 0) ::setpgid(pid_, pid_);  // no race with the child's own call
}

ServerProcess::~ServerProcess() {
  // A stored exit code means the pid was reaped and may belong to another process by now, so
  // nothing is signalled. Otherwise the negative pid reaches the children the program started, and
  // waitpid leaves no zombie. The capture files go afterwards, because dir_ is destroyed after
  // this body has run.
  if (pid_ > 0 && !exitCode_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ServerProcess::running() {
  if (pid_ <= 0 || exitCode_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child lives. A successful call reaps it, and a second one could not
  // fetch the status again, so the code is stored for wait() and the destructor.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exitCode_ = decodeStatus(status);
    return false;
  }
  return r == 0;
}

namespace {

// Every file the server may write stays in the test's directory, whatever
// the test does; flags in extra come later and win.
std::vector<std::string> serverArgs(std::uint16_t port, const std::string& meta, const TempDir& dir,
                                    std::vector<std::string> extra) {
  std::vector<std::string> args{"-addr",          "127.0.0.1:" + std::to_string(port),
                                "-meta",          meta,
                                "-run-dir",       dir.file("run"),
                                "-firewall",      dir.file("firewall.json"),
                                "-nftables-conf", dir.file("nftables.conf"),
                                "-sysctl-conf",   dir.file("sysctl.conf"),
                                "-dhcp",          dir.file("dhcp.json"),
                                "-dnsmasq-dir",   dir.file("dnsmasq")};
  for (auto& a : extra) args.push_back(std::move(a));
  return args;
}

}  // namespace

// Members are initialised in the order of their declaration, so dir, port and meta are ready when
// process takes them. Destruction runs backwards: the server is killed before its directory is
// removed. Reordering the members would break both.
LocalServer::LocalServer(std::string metaPath, std::vector<std::string> extra)
    : port(freePort()),
      meta(metaPath.empty() ? dir.file("meta.json") : std::move(metaPath)),
      process(serverArgs(port, meta, dir, std::move(extra))) {}

bool ServerProcess::waitForPort(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Checked in each round so that a server that exits at startup fails the test at once instead
    // of after the full timeout.
    if (!running()) return false;
    int fd = connectTo(port, 200ms);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool ServerProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (stdoutText().find(text) != std::string::npos) return true;
    // The output is read once more after an exit, since the process may have written the text
    // between the first look and its end.
    if (!running()) return stdoutText().find(text) != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool ServerProcess::signal(int sig) { return pid_ > 0 && !exitCode_ && ::kill(pid_, sig) == 0; }

// Reaches the process and whatever it started in the same group. Like signal(), it refuses once
// the child has been reaped.
bool ServerProcess::signalGroup(int sig) {
  return pid_ > 0 && !exitCode_ && ::kill(-pid_, sig) == 0;
}

std::optional<int> ServerProcess::wait(std::chrono::milliseconds timeout) {
  // running() is asked before the clock, so even a zero timeout notices a child that has already
  // ended, and a stored exit code is returned at once.
  auto deadline = Clock::now() + timeout;
  while (running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return exitCode_;
}

std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  // The port stays 0, which makes the kernel choose one; getsockname then tells which. The socket
  // is closed again, so the port is not reserved and another process could take it before the
  // server binds.
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

// ---- HTTP ----

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return v;
  return {};
}

bool HttpResponse::hasHeader(std::string_view name) const { return headerCount(name) > 0; }

std::size_t HttpResponse::headerCount(std::string_view name) const {
  // A header sent on two lines gives 2, where header() would show only the first.
  std::size_t count = 0;
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) ++count;
  return count;
}

Connection::Connection(std::uint16_t port, std::chrono::milliseconds connectTimeout)
    : fd_(connectTo(port, connectTimeout)) {}

Connection::~Connection() { close(); }

// May be called repeatedly: the destructor calls it again after an explicit close. Bytes already
// received stay in unread().
void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    // The ten seconds apply to each wait, not to the whole transfer, so a slow peer that keeps
    // reading does not fail it.
    if (::poll(&p, 1, 10'000) != 1) return false;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and could end the test
    // program; this way the call just returns false.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// waitClosed compares the texts "timeout" and "not connected", so they must stay the same in both
// places.
bool Connection::fill(Clock::time_point deadline, std::string* error) {
  if (fd_ < 0) {
    if (error) *error = "not connected";
    return false;
  }
  for (;;) {
    // Rounds down to whole milliseconds, so less than one millisecond left already counts as a
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (error) *error = "timeout";
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;  // loop re-checks the deadline
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n == 0) {
      if (error) *error = "connection closed";
      return false;
    }
    if (n < 0) {
      if (error) *error = std::string("recv: ") + std::strerror(errno);
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

HttpResponse Connection::readResponse(bool head, std::chrono::milliseconds timeout) {
  HttpResponse res;
  auto deadline = Clock::now() + timeout;
  std::size_t end;
  // Bytes of the body or of the next answer may arrive with the head; they stay in buffer_ when
  // the head is cut off.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline, &res.error)) return res;

  std::string headText = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  res.raw = headText;

  std::istringstream lines(headText);
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // "HTTP/1.1 200 OK"
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) {
    res.error = "bad status line: " + line;
    return res;
  }
  // Fixed offsets: in "HTTP/1.1 200 OK" the code starts at 9 and the reason at 13. The length
  // check above guarantees the three digits' places.
  res.status = std::atoi(line.c_str() + 9);
  res.reason = line.size() > 13 ? line.substr(13) : "";
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    res.headers.emplace_back(line.substr(0, colon), value);
  }

  // These answers carry no body even when they have a Content-Length; waiting for one would run
  // into the timeout or swallow the next answer.
  if (head || res.status < 200 || res.status == 204 || res.status == 304) return res;

  // Looked at before Content-Length, since chunked framing takes precedence when both are present.
  if (lower(res.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
    for (;;) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos)
        if (!fill(deadline, &res.error)) return res;
      // The size is hexadecimal and parsing stops at a chunk extension: "1a;x" gives 26.
      std::size_t size = std::strtoul(buffer_.substr(0, eol).c_str(), nullptr, 16);
      res.raw += buffer_.substr(0, eol + 2);
      buffer_.erase(0, eol + 2);
      if (size == 0) {
        // Trailers end with an empty line.
        while ((eol = buffer_.find("\r\n")) != 0) {
          if (eol == std::string::npos) {
            if (!fill(deadline, &res.error)) return res;
            continue;
          }
          res.raw += buffer_.substr(0, eol + 2);
          buffer_.erase(0, eol + 2);
        }
        res.raw += "\r\n";
        buffer_.erase(0, 2);
        return res;
      }
      // The two extra bytes are the line end after the chunk's data; they go into raw but not into
      // body.
      while (buffer_.size() < size + 2)
        if (!fill(deadline, &res.error)) return res;
      res.body += buffer_.substr(0, size);
      res.raw += buffer_.substr(0, size + 2);
      buffer_.erase(0, size + 2);
    }
  }

  if (res.hasHeader("Content-Length")) {
    std::size_t length = std::strtoull(res.header("Content-Length").c_str(), nullptr, 10);
    // When the body is cut short, status and headers are already set, so a caller has to look at
    // error as well as status.
    while (buffer_.size() < length)
      if (!fill(deadline, &res.error)) return res;
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  } else {
    // Without a length the server's close ends the body, so the error from fill is the expected
    // way out and is not passed on.
    std::string ignored;
    while (fill(deadline, &ignored)) {
    }
    res.body = std::move(buffer_);
    buffer_.clear();
  }
  res.raw += res.body;
  return res;
}

HttpResponse Connection::request(std::string_view method, std::string_view path,
                                 std::string_view body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpResponse res;
  if (!send(buildRequest(method, path, body, headers, false))) {
    res.error = fd_ < 0 ? "not connected" : "send failed";
    return res;
  }
  // Skips interim answers such as 100 Continue. A failed read leaves status 0, which ends the loop
  // too.
  do res = readResponse(method == "HEAD");
  while (res.status >= 100 && res.status < 200);
  return res;
}

bool Connection::waitClosed(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::size_t before = buffer_.size();
  std::string error;
  while (fill(deadline, &error)) {
  }
  // A reset counts as a close, since its error text starts with "recv: ". Bytes buffered before
  // the call do not matter; only growth during it makes the result false.
  return error != "timeout" && error != "not connected" && buffer_.size() == before;
}

std::string Connection::readAll(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string error;
  while (fill(deadline, &error)) {
  }
  // Includes bytes left over from earlier reads.
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

HttpResponse httpRequest(std::uint16_t port, std::string_view raw,
                         std::chrono::milliseconds timeout) {
  Connection c(port);
  HttpResponse res;
  if (!c.connected()) {
    res.error = "connect failed";
    return res;
  }
  if (!c.send(raw)) {
    res.error = "send failed";
    return res;
  }
  bool head = raw.starts_with("HEAD ");
  do res = c.readResponse(head, timeout);
  while (res.status >= 100 && res.status < 200);
  return res;
}

HttpResponse http(std::uint16_t port, std::string_view method, std::string_view path,
                  std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  return httpRequest(port, buildRequest(method, path, body, headers, true));
}

// ---- commands ----

CommandResult runCommand(const std::string& cmd) {
  CommandResult result;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.out.append(buf, n);
  int status = ::pclose(p);
  // A command the shell cannot find gives 127 here; -1 remains for a failed popen or pclose.
  result.status = status < 0 ? -1 : decodeStatus(status);
  return result;
}

nlohmann::json ipJson(const std::string& args) {
  CommandResult r = runCommand("ip -j " + args);
  if (r.status != 0) return nlohmann::json(nlohmann::json::value_t::discarded);
  // With exceptions turned off, empty or malformed output also gives a discarded value, so callers
  // have one failure to test for.
  return nlohmann::json::parse(r.out, nullptr, false);
}

bool ip(const std::string& args) { return runCommand("ip " + args).status == 0; }

}  // namespace corvane::test
