#pragma once
// Shared helpers for integration tests: run the real binary, talk raw HTTP to
// it, run commands and read `ip -j` output. Nothing here knows the API.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::test {

using namespace std::chrono_literals;

// The binary under test and the source tree, fixed by the build.
inline constexpr const char* kBinary = CORVANE_BINARY;
inline constexpr const char* kSourceDir = CORVANE_SOURCE_DIR;

// A directory under /tmp removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);  // empty when unreadable
bool writeFile(const std::string& path, std::string_view content);

// The real binary (or any program) in its own process group, with stdout and
// stderr captured to files. The destructor kills the group if still running.
class ServerProcess {
 public:
  // args exclude argv[0]; program defaults to the binary under test.
  explicit ServerProcess(std::vector<std::string> args, std::string program = kBinary);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Polls connect() on 127.0.0.1:port until it succeeds; false when the time
  // passes or the process exits first.
  bool waitForPort(std::uint16_t port, std::chrono::milliseconds timeout = 10s);
  // Waits until stdout contains text; false on time-out or exit.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = 10s);

  bool signal(int sig);  // to the process only
  bool signalGroup(int sig);

  // The exit code (128 + signal number when killed by a signal), or nothing
  // when still running after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  bool running();

  std::string stdoutText() const { return readFile(stdoutPath_); }
  std::string stderrText() const { return readFile(stderrPath_); }
  const std::string& stdoutPath() const { return stdoutPath_; }
  const std::string& stderrPath() const { return stderrPath_; }

 private:
  TempDir dir_;
  std::string stdoutPath_;
  std::string stderrPath_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t freePort();

// The binary under test on 127.0.0.1 at a free port, with a metadata file
// in a directory of its own unless meta names one; extra flags follow.
// Check ready() before talking to it.
struct LocalServer {
  explicit LocalServer(std::string meta = {}, std::vector<std::string> extra = {});

  // Waits for the port; on failure the server's standard error is in why().
  bool ready(std::chrono::milliseconds timeout = 10s) { return process.waitForPort(port, timeout); }
  std::string why() const { return process.stdoutText() + process.stderrText(); }

  TempDir dir;
  std::uint16_t port;
  std::string meta;
  ServerProcess process;
};

struct HttpResponse {
  int status = 0;  // 0 when no response could be read; see error
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  std::string raw;    // the response bytes as received (head and body)
  std::string error;  // why status is 0

  std::string header(std::string_view name) const;  // first match, any case; empty when absent
  bool hasHeader(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

// One client connection to 127.0.0.1:port, reusable for keep-alive.
class Connection {
 public:
  explicit Connection(std::uint16_t port, std::chrono::milliseconds connectTimeout = 5s);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::string_view bytes);
  // Reads the next response, interim 1xx answers included. For an answer to
  // HEAD pass head=true: the body is then not read whatever the headers say.
  HttpResponse readResponse(bool head = false, std::chrono::milliseconds timeout = 10s);
  // Sends a request built like http() below (keep-alive unless the headers
  // say otherwise) and reads its final answer.
  HttpResponse request(std::string_view method, std::string_view path, std::string_view body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
  // True when the server closes the connection (EOF or reset) within the
  // time, with no bytes before it; extra bytes are kept in unread().
  bool waitClosed(std::chrono::milliseconds timeout = 10s);
  // Everything until the server closes or the time passes.
  std::string readAll(std::chrono::milliseconds timeout = 10s);
  const std::string& unread() const { return buffer_; }
  void close();

 private:
  // Appends at least one byte to buffer_; false on EOF, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline, std::string* error);

  int fd_ = -1;
  std::string buffer_;
};

// Sends raw bytes on a fresh connection and reads the final answer (1xx
// answers are skipped). HEAD is recognised from the request line.
HttpResponse httpRequest(std::uint16_t port, std::string_view raw,
                         std::chrono::milliseconds timeout = 10s);

// One request on a fresh connection with Host, Connection: close and, when
// there is a body or the method is POST/PUT/DELETE, Content-Length.
HttpResponse http(std::uint16_t port, std::string_view method, std::string_view path,
                  std::string_view body = {},
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

struct CommandResult {
  int status = -1;  // exit code, 128 + signal when killed, -1 when it could not run
  std::string out;  // standard output
};

// Runs cmd under /bin/sh -c; stderr is passed through to the test's stderr.
CommandResult runCommand(const std::string& cmd);

// Runs `ip -j <args>` and parses its output; a discarded value on failure.
nlohmann::json ipJson(const std::string& args);
// Runs `ip <args>`; true on exit status 0.
bool ip(const std::string& args);

}  // namespace corvane::test
