// The HTTP server in process, on 127.0.0.1 with a bound port of its own, with
// a handler that echoes, blocks on demand or answers a chosen status.
#include <gtest/gtest.h>

#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "http/server.hpp"
#include "support/harness.hpp"

namespace corvane::http {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::HttpResponse;

// Holds requests to "/block" until released, so a test can keep a request in
// flight for exactly as long as it needs.
class Gate {
 public:
  // Counts itself in and notifies before it blocks, because waitForWaiters sleeps on the same
  // condition variable and rechecks its count on that wake-up. Once open() has run, the predicate
  // is already true and later callers pass straight through.
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Turns "the request was sent" into "the handler is running". It has no time-out, so a request
  // that never reaches the handler hangs the test here.
  void waitForWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  // One way: nothing closes the gate again. Opening it twice is harmless, so a test may open it
  // and TearDown may do so once more.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Arrivals so far, not callers blocked now: wait() never lowers it.
  int waiting_ = 0;
  bool open_ = false;
};

// "/block" and "/sleep" only delay and then fall through to the echo at the end, so a released
// "/block" answers "GET /block\n". "/static", "/json" and "/status/" return early with answers of
// their own.
void testHandler(Gate& gate, const Request& r, Response& w) {
  std::string_view path = r.path();
  if (path == "/block") gate.wait();
  if (path == "/sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(r.query()))));
  if (path == "/static") {
    // Set along with staticBody so that a test can tell which of the two goes out.
    w.body = "not sent";
    w.staticBody = "bytes that outlive the server\n";
    return;
  }
  if (path == "/json") {
    w.headers.set("Content-Type", "application/json");
    // The query is the number of spaces, and the brackets and newline add three bytes: "/json?10"
    // gives a body of 13 bytes.
    w.body = "[" + std::string(std::stoul(std::string(r.query())), ' ') + "]\n";
    return;
  }
  if (path.starts_with("/status/")) {
    // Skips the eight characters of "/status/", so "/status/204" yields 204. A body is set even
    // for codes that must not carry one.
    w.status = std::stoi(std::string(path.substr(8)));
    w.body = "status body";
    return;
  }
  w.headers.set("Content-Type", "text/plain");
  // What the handler saw goes back as headers, so the client side can check the parsed request
  // without sharing state with the server thread.
  w.headers.set("X-Too-Large", r.bodyTooLarge ? "1" : "0");
  w.headers.set("X-Method", r.method);
  w.headers.set("X-Echo", r.headers.get("X-Echo"));
  w.body = r.method + " " + r.target + "\n" + r.body;
}

class HttpServerTest : public testing::Test {
 protected:
  // Without mayBlock every request goes to the worker pool.
  void start(ServerSettings settings = {}, std::function<bool(const Request&)> mayBlock = nullptr) {
    // Port 0 lets the kernel pick a free port, which port() reports after Listen. An address set
    // by the caller is overwritten.
    settings.address = "127.0.0.1:0";
    // An empty std::function tests false and selects the plain handler. Otherwise the server gets
    // a resolver that returns a Dispatch per request; it captures mayBlock by copy because the
    // parameter is gone once start returns.
    if (mayBlock) {
      server_ = std::make_unique<Server>(settings, [this, mayBlock](const Request& r) {
        return Dispatch{.mayBlock = mayBlock(r),
                        .respond = [this](const Request& req, Response& w) { testHandler(gate_, req, w); }};
      });
    } else {
      server_ = std::make_unique<Server>(settings, [this](const Request& r, Response& w) { testHandler(gate_, r, w); });
    }
    // Listening comes before the serving thread starts, so the port is known and bound by the time
    // a test connects. If this assertion fails, serving_ stays invalid, a state TearDown checks
    // for.
    auto listening = server_->Listen();
    ASSERT_TRUE(listening) << listening.error().message;
    port_ = server_->port();
    ASSERT_NE(port_, 0);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void TearDown() override {
    // Before Shutdown, because a handler still held at the gate would keep its request active and
    // use up the ten seconds.
    gate_.open();
    if (server_) {
      (void)server_->Shutdown(10s);
      // False when start failed early or when the test already took the result with get(), as the
      // shutdown tests do. A second get() on the same future would be an error.
      if (serving_.valid()) {
        EXPECT_TRUE(serving_.get());
      }
    }
  }

  // Declared first and so destroyed last: handlers reach the gate through this while the server
  // exists. In the same way serving_ goes before server_, and its destructor waits for Serve to
  // return.
  Gate gate_;
  std::unique_ptr<Server> server_;
  std::future<Result<void>> serving_;
  std::uint16_t port_ = 0;
};

// RFC 7231 IMF-fixdate.
const std::regex kImfDate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");

// A hang-up or an error also makes poll return 1, so false means that neither bytes nor a close
// arrived within ms. With 0 it looks once without waiting.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsAndPipelines) {
  start();
  Connection c(port_);
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = c.request("GET", "/a?x=" + std::to_string(i), "", {{"X-Echo", "hello"}});
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, "GET /a?x=" + std::to_string(i) + "\n");
    EXPECT_EQ(r.header("X-Echo"), "hello");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(std::regex_match(r.header("Date"), kImfDate)) << r.header("Date");
    // HTTP/1.1 connections persist by default, so an answer that keeps the connection open need
    // not say so.
    EXPECT_FALSE(r.hasHeader("Connection"));
  }
  // Two requests in one write come back in order.
  ASSERT_TRUE(c.send("POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
                     "GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The Content-Length of 3 is all that separates "abc" from the GET behind it. A miscount would
  // show in this body or spoil the second request.
  EXPECT_EQ(c.readResponse().body, "POST /one\nabc");
  EXPECT_EQ(c.readResponse().body, "GET /two\n");
}

TEST_F(HttpServerTest, ConnectionCloseAndHttp10AreHonoured) {
  start();
  {
    Connection c(port_);
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.waitClosed(5s));
  }
  {
    Connection c(port_);
    // HTTP/1.0 closes by default and needs no Host, unlike 1.1.
    ASSERT_TRUE(c.send("GET /x HTTP/1.0\r\n\r\n"));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(c.waitClosed(5s));
  }
  {
    Connection c(port_);
    // Under HTTP/1.0 persistence has to be asked for, and the server confirms it in the answer.
    // The second request then proves that the connection really stayed open.
    ASSERT_TRUE(c.send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(c.request("GET", "/again").status, 200);
  }
}

TEST_F(HttpServerTest, HeadRunsHandlerKeepsLengthAndSendsNoBody) {
  start();
  Connection c(port_);
  HttpResponse get = c.request("GET", "/thing");
  ASSERT_EQ(get.status, 200);
  HttpResponse head = c.request("HEAD", "/thing");
  ASSERT_EQ(head.status, 200);
  // Shows that the handler ran with HEAD itself and not with the method rewritten to GET.
  EXPECT_EQ(head.header("X-Method"), "HEAD");
  // The length of the body the handler wrote: "HEAD /thing\n".
  EXPECT_EQ(head.header("Content-Length"), "12");
  // Had any body bytes followed, they would be read as the next status line.
  HttpResponse next = c.request("GET", "/after");
  EXPECT_EQ(next.status, 200) << next.error;
  EXPECT_EQ(next.body, "GET /after\n");
}

// The server compresses JSON answers for clients that take gzip, on the worker
// pool and on the I/O threads alike; the bytes are checked in the unit tests.
TEST_F(HttpServerTest, JsonAnswersAreCompressedWhenTaken) {
  // Sends just the "4000" query to the worker pool. The other cases run on the I/O threads, so the
  // first two cases cover both paths with gzip.
  start({}, [](const Request& r) { return r.query() == "4000"; });
  Connection c(port_);
  struct Case {
    const char* target;
    const char* accept;
    const char* coding;
  };
  // The cases without coding are a client that sends no Accept-Encoding, one that rules gzip out
  // with q=0, and a body of 13 bytes that goes out plain although gzip is accepted.
  const Case cases[] = {
      {"/json?4000", "gzip", "gzip"}, {"/json?3000", "gzip", "gzip"}, {"/json?3000", "", ""},
      {"/json?3000", "gzip;q=0", ""}, {"/json?10", "gzip", ""},
  };
  for (const auto& cs : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (*cs.accept) headers.emplace_back("Accept-Encoding", cs.accept);
    HttpResponse res = c.request("GET", cs.target, {}, headers);
    ASSERT_EQ(res.status, 200) << res.error;
    EXPECT_EQ(res.header("Content-Encoding"), cs.coding) << cs.target << " " << cs.accept;
    // Expected on the plain answers too: a cache has to know that the same target can come back in
    // another coding for another client.
    EXPECT_EQ(res.header("Vary"), "Accept-Encoding") << cs.target;
    // The length must be that of the bytes on the wire. For "/json?3000" the handler writes 3003
    // bytes, yet fewer than 200 arrive when compressed.
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size())) << cs.target;
    if (*cs.coding) {
      EXPECT_LT(res.body.size(), 200u) << cs.target;
    }
  }
}

TEST_F(HttpServerTest, StaticBodyIsSentInPlaceOfBody) {
  start();
  Connection c(port_);
  HttpResponse get = c.request("GET", "/static");
  ASSERT_EQ(get.status, 200) << get.error;
  EXPECT_EQ(get.body, "bytes that outlive the server\n");
  EXPECT_EQ(get.header("Content-Length"), "30");
  HttpResponse head = c.request("HEAD", "/static");
  // HEAD must take its length from staticBody as well; the 8 bytes of "not sent" would show here
  // as a wrong number.
  EXPECT_EQ(head.header("Content-Length"), "30");
  EXPECT_EQ(c.request("GET", "/after").body, "GET /after\n");  // nothing left over
}

// More than the socket takes at once: what is sent at once and what follows
// the asynchronous way join into the whole body, on a connection that serves
// the next request, whether the answer ran on the worker pool or not.
TEST_F(HttpServerTest, AnswerLargerThanTheSocketArrivesWhole) {
  for (bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "worker pool" : "I/O thread");
    // Stops the server of the previous round before start replaces it. In the first round there is
    // no server yet, so this just opens the gate, which the test does not use.
    TearDown();
    start({}, [pool](const Request&) { return pool; });
    Connection c(port_);
    HttpResponse big = c.request("GET", "/json?16000000");
    ASSERT_EQ(big.status, 200) << big.error;
    ASSERT_EQ(big.body.size(), 16000003u);
    // Searching from index 1 skips the opening bracket. The first byte that is not a space must be
    // the closing bracket at 16000001, just before the newline, so a gap or foreign bytes in the
    // middle would be found.
    EXPECT_EQ(big.body.find_first_not_of(' ', 1), big.body.size() - 2);
    EXPECT_EQ(c.request("GET", "/after").body, "GET /after\n");
  }
}

TEST_F(HttpServerTest, StatusWithoutBodyAndUnknownReason) {
  start();
  Connection c(port_);
  HttpResponse r = c.request("GET", "/status/204");
  EXPECT_EQ(r.status, 204);
  // The handler did write "status body", but a 204 has no body, so both the text and its length
  // must be left out. Stray bytes would spoil the next answer.
  EXPECT_FALSE(r.hasHeader("Content-Length"));
  EXPECT_EQ(c.request("GET", "/x").body, "GET /x\n");  // nothing left over
  r = c.request("GET", "/status/299");
  // 299 has no registered reason phrase, so the status line carries a made-up one that includes
  // the number.
  EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), "HTTP/1.1 299 status code 299");
  EXPECT_EQ(r.body, "status body");
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  Connection c(port_);
  ASSERT_TRUE(c.send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // Read before the body is sent: a server that waited for the five bytes first would leave both
  // sides waiting.
  HttpResponse interim = c.readResponse();
  EXPECT_EQ(interim.status, 100);
  EXPECT_EQ(interim.raw, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send("hello"));
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /up\nhello");
}

TEST_F(HttpServerTest, ChunkedBodyIsJoined) {
  start();
  Connection c(port_);
  // Chunk sizes are hexadecimal: E is 14, the three bytes of "in ", two CRLF pairs and the seven
  // of "chunks.". The data also has a chunk extension and a trailer, neither of which may end up
  // in the body.
  ASSERT_TRUE(c.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "4\r\nWiki\r\n6;ext=1\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\nX-Trailer: y\r\n\r\n"));
  HttpResponse r = c.readResponse();
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "POST /c\nWikipedia in \r\n\r\nchunks.");
  // Succeeds only if the trailer and its final blank line were consumed; otherwise they would be
  // parsed as the start of this request.
  EXPECT_EQ(c.request("GET", "/next").status, 200);
}

TEST_F(HttpServerTest, BodyOverLimitReachesHandlerFlaggedThenConnectionCloses) {
  ServerSettings s;
  s.bodyLimit = 1000;
  start(s);
  struct Case {
    const char* label;
    std::string request;
    bool tooLarge;
  };
  std::string atLimit(1000, 'a');
  std::string over(1001, 'b');
  // The limit is inclusive: 1000 bytes pass and 1001 do not. The chunked case declares 3e9, which
  // is 1001 in hexadecimal. The two cases that send no body must be answered from the head alone.
  Case cases[] = {
      {"length_at_limit", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + atLimit, false},
      {"length_over_limit", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + over, true},
      {"length_over_limit_unsent", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n", true},
      {"chunked_over_limit",
       "POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + over + "\r\n0\r\n\r\n", true},
      {"expect_continue_over_limit",
       "POST /b HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1001\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Connection conn(port_);
    ASSERT_TRUE(conn.send(c.request));
    HttpResponse r = conn.readResponse();
    ASSERT_EQ(r.status, 200) << r.error;  // no 100 Continue for a body we will not read
    EXPECT_EQ(r.header("X-Too-Large"), c.tooLarge ? "1" : "0");
    if (c.tooLarge) {
      // The handler still runs, but with an empty body: the echo ends after the request line.
      EXPECT_EQ(r.body, "POST /b\n");
      EXPECT_EQ(r.header("Connection"), "close");
      // Closing is what keeps the unread rest of the body from being taken for the next request.
      EXPECT_TRUE(conn.waitClosed(5s));
    } else {
      EXPECT_EQ(r.body, "POST /b\n" + atLimit);
      EXPECT_EQ(conn.request("GET", "/still-open").status, 200);
    }
  }
}

TEST_F(HttpServerTest, HeaderOverLimitGets431AndClose) {
  start();
  Connection c(port_);
  // The value alone is 1048576 bytes, so the whole head goes over the limit with the request line
  // and Host added.
  std::string big(1 << 20, 'v');
  // The client may still be sending when the server answers and closes.
  std::thread sender([&] { (void)c.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n"); });
  HttpResponse r = c.readResponse();
  // Joined before the checks because the thread uses c and big by reference.
  sender.join();
  EXPECT_EQ(r.status, 431) << r.error;
  EXPECT_EQ(r.reason, "Request Header Fields Too Large");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(std::regex_match(r.header("Date"), kImfDate));
  EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Origin"));
  EXPECT_TRUE(c.waitClosed(5s));

  // Just under the limit is served.
  Connection ok(port_);
  // 1048576 - 1024 leaves 1024 bytes for the request line, the header names and the other headers.
  HttpResponse fine = ok.request("GET", "/", "", {{"X-Big", std::string((1 << 20) - 1024, 'v')}});
  EXPECT_EQ(fine.status, 200) << fine.error;
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndClose) {
  start();
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\n\r\n",  // HTTP/1.1 without Host
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET / HTTP/2.0\r\nHost: x\r\n\r\n",  // only 1.0 and 1.1 are spoken here
  };
  for (const char* raw : requests) {
    SCOPED_TRACE(raw);
    // A new connection for each case, since the server closes after a 400.
    Connection c(port_);
    ASSERT_TRUE(c.send(raw));
    HttpResponse r = c.readResponse();
    EXPECT_EQ(r.status, 400) << r.error;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(r.body.starts_with("400 Bad Request")) << r.body;
    EXPECT_TRUE(std::regex_match(r.header("Date"), kImfDate));
    EXPECT_TRUE(c.waitClosed(5s));
  }
  // And the server still serves.
  EXPECT_EQ(test::http(port_, "GET", "/ok").status, 200);
}

TEST_F(HttpServerTest, SlowHandlerDoesNotStallOtherConnections) {
  ServerSettings s;
  s.ioThreads = 1;  // the stricter case: one I/O thread for everything
  start(s);
  Connection slow(port_);
  ASSERT_TRUE(slow.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Without this the quick requests might be served before the slow one reached its handler, and
  // the test would prove nothing.
  gate_.waitForWaiters(1);
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = test::http(port_, "GET", "/quick");
    EXPECT_EQ(r.status, 200) << r.error;
  }
  EXPECT_FALSE(readable(slow.fd(), 0));  // still blocked
  gate_.open();
  EXPECT_EQ(slow.readResponse().body, "GET /block\n");
}

TEST_F(HttpServerTest, RequestsThatCannotBlockSkipTheWorkerPool) {
  ServerSettings s;
  // With a single worker, one blocked request takes up the whole pool.
  s.workerThreads = 1;
  start(s, [](const Request& r) { return !r.path().starts_with("/inline"); });
  Connection busy(port_);
  ASSERT_TRUE(busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate_.waitForWaiters(1);  // the only worker is held
  for (const char* head : {"GET /inline HTTP/1.1", "HEAD /inline/x HTTP/1.1"}) {
    // No worker is free at this point, so an answer can come only from the I/O thread. Had the
    // request been queued for the pool, it would wait until the gate opens.
    HttpResponse r = test::httpRequest(port_, std::string(head) + "\r\nHost: x\r\nConnection: close\r\n\r\n", 2s);
    EXPECT_EQ(r.status, 200) << head << ": " << r.error;
  }
  Connection queued(port_);
  ASSERT_TRUE(queued.send("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Not an inline path, so it has to queue behind "/block". The 200 ms give a wrongly early answer
  // time to show.
  EXPECT_FALSE(readable(queued.fd(), 200));  // waits for the worker
  gate_.open();
  EXPECT_EQ(busy.readResponse().body, "GET /block\n");
  EXPECT_EQ(queued.readResponse().body, "GET /queued\n");
}

// An answer or a resolver that throws, on the I/O thread or on the pool,
// gets a 500 that keeps the exception's text to itself, and the text goes to
// the log; the connection and the others carry on.
TEST_F(HttpServerTest, ThrowingAnswerOrResolverIsA500AndLogged) {
  // Guards logged, which the server's threads append to through the log callback while the test
  // reads and clears it.
  std::mutex mu;
  std::vector<std::string> logged;
  ServerSettings s;
  s.ioThreads = 1;
  s.log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  };
  // Built here and not through start(), because the resolver itself has to throw and the answers
  // differ from testHandler. The members are filled in the same way, so TearDown works unchanged.
  server_ = std::make_unique<Server>(s, [](const Request& r) {
    // Throws before a Dispatch exists, which is the "resolving of" log line; a throw inside
    // respond gives the "answer of" line.
    if (r.path() == "/unresolvable") throw std::runtime_error("no route table");
    const bool fails = r.path().starts_with("/fail");
    // The query picks the thread: "?pool" goes to a worker, anything else stays on the I/O thread.
    // fails is captured by value because respond runs after the resolver has returned.
    return Dispatch{.mayBlock = r.query() == "pool", .respond = [fails](const Request& req, Response& w) {
                      if (fails) throw std::runtime_error("handler failed");
                      w.body = req.target;
                    }};
  });
  ASSERT_TRUE(server_->Listen());
  port_ = server_->port();
  serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  struct Case {
    const char* target;
    const char* line;
  };
  for (const Case& tc :
       {Case{"/fail?inline", "http: answer of GET /fail threw: handler failed"},
        Case{"/fail?pool", "http: answer of GET /fail threw: handler failed"},
        Case{"/unresolvable", "http: resolving of GET /unresolvable threw: no route table"}}) {
    SCOPED_TRACE(tc.target);
    {
      std::lock_guard lock(mu);
      // Each case compares the whole list with one line, so entries of the case before must be
      // gone.
      logged.clear();
    }
    Connection c(port_);
    const HttpResponse failed = c.request("GET", tc.target);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "Internal Server Error\n");
    EXPECT_EQ(c.request("GET", "/ok?inline").body, "/ok?inline");  // same connection
    {
      std::lock_guard lock(mu);
      // The logged target ends before the query: "/fail?inline" and "/fail?pool" both appear as
      // "/fail".
      EXPECT_EQ(logged, std::vector<std::string>{tc.line});
    }
    EXPECT_EQ(test::http(port_, "GET", "/ok?pool").body, "/ok?pool");
  }
}

TEST_F(HttpServerTest, IdleConnectionClosesAfterIdleTimeout) {
  ServerSettings s;
  s.idleTimeout = 300ms;
  start(s);
  Connection c(port_);
  // One full exchange first, so that the connection is waiting between requests and it is the idle
  // time-out that applies.
  ASSERT_EQ(c.request("GET", "/").status, 200);
  EXPECT_TRUE(c.waitClosed(5s));
}

TEST_F(HttpServerTest, ReadTimeoutCoversWholeRequestWithoutAnswer) {
  ServerSettings s;
  s.readTimeout = 300ms;
  // Far above the five seconds waited below, so a close in these cases cannot be the idle
  // time-out.
  s.idleTimeout = 30s;
  start(s);
  struct Case {
    const char* label;
    const char* partial;
  } cases[] = {
      {"nothing_after_accept", ""},
      {"partial_head", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"partial_body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Connection conn(port_);
    ASSERT_TRUE(conn.send(c.partial));
    EXPECT_TRUE(conn.waitClosed(5s)) << conn.unread();  // closed, and not a byte of answer
  }
  // After an answer the read deadline starts anew with the next request's
  // first byte, so a connection idle for longer than it still serves.
  Connection conn(port_);
  ASSERT_EQ(conn.request("GET", "/").status, 200);
  // Twice the read time-out and well below the idle one: a read deadline left running after the
  // first answer would close the connection here.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(conn.request("GET", "/second").status, 200);
}

TEST_F(HttpServerTest, WriteTimeoutCoversHandlerAndDropsLateAnswer) {
  ServerSettings s;
  s.writeTimeout = 300ms;
  start(s);
  Connection c(port_);
  // The handler sleeps 800 ms against a write time-out of 300 ms, so the deadline passes while it
  // is still running.
  ASSERT_TRUE(c.send("GET /sleep?800 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(c.waitClosed(5s)) << c.unread();
}

TEST_F(HttpServerTest, ShutdownClosesIdleRefusesNewAndWaitsForActive) {
  start();
  Connection idle(port_);
  ASSERT_EQ(idle.request("GET", "/").status, 200);
  Connection fresh(port_);  // accepted, nothing sent yet
  Connection busy(port_);
  ASSERT_TRUE(busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate_.waitForWaiters(1);

  // On its own thread because Shutdown blocks until the active request is done, and that request
  // waits for the gate this test opens later.
  auto shutdown = std::async(std::launch::async, [&] { return server_->Shutdown(10s); });
  EXPECT_TRUE(idle.waitClosed(5s));
  EXPECT_TRUE(fresh.waitClosed(5s));
  EXPECT_EQ(shutdown.wait_for(200ms), std::future_status::timeout);  // waits for the active one
  // The listening socket is already closed although Shutdown has not returned, so new connections
  // are refused while the active request finishes.
  Connection late(port_);
  EXPECT_FALSE(late.connected());

  gate_.open();
  HttpResponse r = busy.readResponse();
  EXPECT_EQ(r.status, 200);
  // The request came in without asking for a close; the server adds the header because it is
  // shutting down.
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(busy.waitClosed(5s));
  auto result = shutdown.get();
  EXPECT_TRUE(result) << result.error().message;
  // Takes the result, which leaves serving_ invalid, and TearDown then skips its own get().
  EXPECT_TRUE(serving_.get());
}

TEST_F(HttpServerTest, ShutdownPastDeadlineReportsIt) {
  start();
  Connection busy(port_);
  ASSERT_TRUE(busy.send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate_.waitForWaiters(1);
  // The gate stays shut, so the active request cannot end within 200 ms and Shutdown has to give
  // up.
  auto result = server_->Shutdown(200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "context deadline exceeded");
  // The request still finishes; serving ends after it.
  gate_.open();
  EXPECT_EQ(busy.readResponse().status, 200);
  EXPECT_TRUE(serving_.get());
}

TEST(HttpServerListen, ErrorsReadLikeGo) {
  // Occupy a port so binding it fails.
  std::uint16_t port = test::freePort();
  // Listening is enough to occupy the port, so Serve is never called. holder lives to the end of
  // the test and keeps the port taken for the first two cases.
  Server holder({.address = "127.0.0.1:" + std::to_string(port)}, [](const Request&, Response&) {});
  ASSERT_TRUE(holder.Listen());

  struct Case {
    std::string address, error;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port),
       "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"},
      {":" + std::to_string(port), "listen tcp :" + std::to_string(port) + ": bind: address already in use"},
      {"nonsense", "listen tcp: address nonsense: missing port in address"},
      {":99999", "listen tcp: address 99999: invalid port"},
      {":nosuchservice", "listen tcp: lookup tcp/nosuchservice: unknown port"},
      {"1:2:3", "listen tcp: address 1:2:3: too many colons in address"},
  };
  // Two cases fail at bind and the others while the address is parsed or its port looked up;
  // 99999, for one, is above the highest port, 65535. The messages are compared in full, so a
  // change of wording breaks this test.
  for (const auto& c : cases) {
    Server s({.address = c.address}, [](const Request&, Response&) {});
    auto r = s.Listen();
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// The body of GET / over [::1]:port with a one-shot connection.
std::string getOverIpv6Loopback(std::uint16_t port) {
  // When the socket or the connection fails, the result is an empty string, which the caller's
  // comparison then reports.
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  sa.sin6_addr = in6addr_loopback;
  std::string got;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    // "Connection: close" makes the server end the stream after its answer, and that end is what
    // stops the recv loop below.
    std::string_view req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  auto body = got.find("\r\n\r\n");
  // Without a blank line there is no complete head, and whatever arrived is returned as it is, so
  // the failed comparison shows it.
  return body == std::string::npos ? got : got.substr(body + 4);
}

TEST(HttpServerListen, EmptyHostListensOnBothFamiliesAndNamesResolve) {
  for (std::string address : {":0", "localhost:0", "[::1]:0"}) {
    SCOPED_TRACE(address);
    Server s({.address = address}, [](const Request&, Response& w) { w.body = "hi"; });
    ASSERT_TRUE(s.Listen());
    auto serving = std::async(std::launch::async, [&] { return s.Serve(); });
    // A socket bound to ::1 cannot be reached over IPv4, so this address needs the IPv6 helper.
    if (address != "[::1]:0") {
      // Reached over IPv4 loopback.
      EXPECT_EQ(test::http(s.port(), "GET", "/").body, "hi");
    } else {
      EXPECT_EQ(getOverIpv6Loopback(s.port()), "hi");
    }
    // Shutdown goes first: Serve runs until it is told to stop, so waiting on serving before that
    // would hang.
    EXPECT_TRUE(s.Shutdown(5s));
    EXPECT_TRUE(serving.get());
  }
}

}  // namespace
}  // namespace corvane::http
