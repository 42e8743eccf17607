#pragma once
// What the server fuzz targets share: the server's settings for fuzzing, a
// loopback client that sends raw bytes and half-closes, and how a finding
// is reported.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/server.hpp"

namespace corvane::fuzz {

// How long the server may keep a connection that our side has closed.
inline constexpr auto kDeadline = std::chrono::seconds(10);

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Short phases so that an input that stops mid-request costs little; small
// limits so that 431 and oversized bodies are within reach.
inline http::ServerSettings serverSettings() {
  http::ServerSettings s;
  s.address = "127.0.0.1:0";
  s.readTimeout = s.writeTimeout = s.idleTimeout = std::chrono::milliseconds(2000);
  s.headerLimit = 8 * 1024;
  s.bodyLimit = 4 * 1024;
  s.ioThreads = 1;
  s.workerThreads = 2;
  return s;
}

// A connected socket whose blocking reads and writes give up at the deadline.
inline int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
  const timeval tv{static_cast<time_t>(kDeadline.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends what the server takes (it may answer and close early: fine), then
// half-closes, and reads everything until the server closes; a server that
// keeps the connection past the deadline is a finding.
inline std::string sendRaw(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's time-out alarm
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) finding("server kept a half-closed connection open for 10 s");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Closed with a reset, so that thousands of runs leave no TIME_WAIT sockets
// to use up the loopback ports.
inline void closeHard(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

inline void expectAnswers(std::string_view got) {
  if (!got.empty() && !got.starts_with("HTTP/1.1 ")) finding("answer does not start with a status line");
}

}  // namespace corvane::fuzz
