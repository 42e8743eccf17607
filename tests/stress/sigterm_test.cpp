// SIGTERM with 20 requests in flight (their bodies still arriving): the ones
// that complete within the 5 s deadline are answered and their connections
// closed; idle connections close at once; the ones that never complete are
// cut when the process exits; the exit status is 0 within the deadline.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress.hpp"
#include "support/harness.hpp"

namespace corvane::stress {
namespace {

// Checks how the server shuts down on SIGTERM while requests are half sent. startRequests() leaves
// each request waiting for the second half of its body. The first test delivers the halves after
// the signal and expects full answers and an early exit; the second never does and expects the
// server to wait out the deadline. Both measure from just before the signal to the exit, and print
// their figures before the final checks.
constexpr int kInFlight = 20;
constexpr auto kDeadline = std::chrono::seconds(5);

// A metadata change whose body has not fully arrived.
struct InFlight {
  std::unique_ptr<test::Connection> conn;
  // The second half of the body, kept back until the test chooses to send it.
  std::string rest;
};

// Content-Length announces the whole body but only half goes out, so the server has to keep
// waiting. For i = 0 the body is 39 bytes: 19 are sent and 20 are kept in rest.
std::vector<InFlight> startRequests(std::uint16_t port, int count) {
  std::vector<InFlight> out;
  for (int i = 0; i < count; ++i) {
    const std::string body = fmt::format(R"({{"role":"r{}","description":"in flight"}})", i);
    InFlight f{std::make_unique<test::Connection>(port), body.substr(body.size() / 2)};
    f.conn->send(fmt::format("POST /api/interfaces/term{}/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n{}",
                             i, body.size(), body.substr(0, body.size() / 2)));
    out.push_back(std::move(f));
  }
  return out;
}

TEST(Sigterm, RequestsInFlightFinishAndTheProcessExitsZero) {
  test::LocalServer f;
  ASSERT_TRUE(f.ready()) << f.why();

  std::vector<std::unique_ptr<test::Connection>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<test::Connection>(f.port));
    // A completed request first, so that these are kept-alive connections between requests, not
    // just freshly opened ones.
    ASSERT_EQ(idle.back()->request("GET", "/api/system/status").status, 200);
  }
  auto flights = startRequests(f.port, kInFlight);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all heads read

  const auto signalled = Clock::now();
  ASSERT_TRUE(f.process.signal(SIGTERM));
  int idleClosed = 0;
  // Checked before the held bodies are sent, so idle connections must close while requests are
  // still pending.
  for (auto& c : idle) idleClosed += c->waitClosed(2s);
  // A new client is no longer served.
  test::Connection late(f.port, 1s);
  // A refused connection and a missing answer both count as not served.
  const bool lateServed = late.connected() && late.request("GET", "/api/system/status").status == 200;

  int answered = 0, closedAfter = 0;
  // All the bodies are completed before any answer is read, so waiting on one does not delay the
  // others.
  for (auto& fl : flights) fl.conn->send(fl.rest);
  for (auto& fl : flights) {
    auto r = fl.conn->readResponse(false, 5s);
    if (r.status == 200 && r.header("Connection") == "close") ++answered;
    closedAfter += fl.conn->waitClosed(2s);
  }
  // Waits past the deadline so that a late exit is still measured; there is no value if the
  // process is still running.
  auto code = f.process.wait(kDeadline + 2s);
  // Includes the time spent on the checks above, so it is an upper bound on the real exit time.
  const auto exitAfter = Clock::now() - signalled;

  figure("sigterm: {} in flight, {} answered with Connection: close, {} closed after the answer; {} of {} idle "
         "connections closed; new client served: {}; exit {} after {:.0f} ms",
         kInFlight, answered, closedAfter, idleClosed, idle.size(), lateServed, code ? *code : -1, ms(exitAfter));
  EXPECT_EQ(answered, kInFlight);
  EXPECT_EQ(closedAfter, kInFlight);
  EXPECT_EQ(idleClosed, 5);
  EXPECT_FALSE(lateServed);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(exitAfter, kDeadline);
  EXPECT_NE(f.process.stdoutText().find("Ostrane Controller stopped."), std::string::npos);
  // The error belongs to the deadline case, tested below; here all requests finished in time.
  EXPECT_EQ(f.process.stderrText().find("Server shutdown error"), std::string::npos) << f.process.stderrText();
}

TEST(Sigterm, RequestsThatNeverFinishAreCutAtTheDeadline) {
  test::LocalServer f;
  ASSERT_TRUE(f.ready()) << f.why();
  auto flights = startRequests(f.port, kInFlight);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto signalled = Clock::now();
  ASSERT_TRUE(f.process.signal(SIGTERM));
  auto code = f.process.wait(kDeadline + 3s);
  const auto exitAfter = Clock::now() - signalled;
  // Cut without a partial answer: nothing but the close.
  int clean = 0;
  for (auto& fl : flights) clean += fl.conn->waitClosed(2s);

  figure("sigterm, stalled: {} in flight, {} closed with no bytes; exit {} after {:.0f} ms", kInFlight, clean,
         code ? *code : -1, ms(exitAfter));
  ASSERT_TRUE(code.has_value()) << "still running";
  // Running into the deadline still gives exit status 0; only the message on stderr tells the two
  // cases apart.
  EXPECT_EQ(*code, 0);
  // The exit must fall between 4.9 s and 6 s: not before the requests had their full time, and
  // soon after it ran out.
  EXPECT_GE(exitAfter, kDeadline - std::chrono::milliseconds(100));
  EXPECT_LT(exitAfter, kDeadline + std::chrono::seconds(1));
  EXPECT_EQ(clean, kInFlight);
  EXPECT_NE(f.process.stderrText().find("Server shutdown error: context deadline exceeded"), std::string::npos)
      << f.process.stderrText();
  EXPECT_NE(f.process.stdoutText().find("Ostrane Controller stopped."), std::string::npos);
}

}  // namespace
}  // namespace corvane::stress
