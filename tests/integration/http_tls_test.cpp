// The HTTP server over TLS, in process with short time-outs, against
// openssl s_client, curl and a client of our own on OpenSSL: protocol
// versions and suites, session resumption, answers and uploads of every size
// through the record layer, the handshake inside the read time-out, plain
// HTTP on the TLS port, and a reload of the certificate. Certificates are
// made here with openssl.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "http/tls.hpp"
#include "support/harness.hpp"

namespace corvane::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A self-signed certificate for 127.0.0.1 named cn; false when openssl failed.
bool makeCertificate(const std::string& cert, const std::string& key, const std::string& cn) {
  return test::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=" +
                          cn + " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                          " 2>/dev/null")
             .status == 0;
}

// Bytes whose every offset is checkable: no run of them repeats within a
// record, so a record sent twice, dropped or reordered shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + i / 26 + i / 677) % 26);
  return s;
}

// A blocking TLS client on OpenSSL, for what curl and s_client do not show:
// whether a session was resumed, and exactly what bytes came back.
class TlsClient {
 public:
  // version: TLS1_2_VERSION or TLS1_3_VERSION; session: one to resume.
  TlsClient(std::uint16_t port, int version, SSL_SESSION* session = nullptr) : tcp_(port) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_ || !tcp_.connected()) return;
    SSL_CTX_set_min_proto_version(ctx_.get(), version);
    SSL_CTX_set_max_proto_version(ctx_.get(), version);
    // Blocking, with a time-out instead of a hang when the server stops
    // answering.
    fcntl(tcp_.fd(), F_SETFL, fcntl(tcp_.fd(), F_GETFL) & ~O_NONBLOCK);
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    setsockopt(tcp_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(tcp_.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), tcp_.fd());
    if (session) SSL_set_session(ssl_.get(), session);
    connected_ = SSL_connect(ssl_.get()) == 1;
  }

  // Ends with a close_notify: OpenSSL marks the session of a connection
  // freed without one as not to be resumed.
  ~TlsClient() {
    if (connected_) SSL_shutdown(ssl_.get());
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool connected() const { return connected_; }
  bool resumed() const { return SSL_session_reused(ssl_.get()) == 1; }
  // The session to resume with, once an answer has brought its ticket.
  SSL_SESSION* session() const { return SSL_get1_session(ssl_.get()); }

  // Sends bytes in records of at most `record` bytes each.
  bool send(std::string_view bytes, std::size_t record = 16384) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(record, bytes.size());
      std::size_t written = 0;
      if (SSL_write_ex(ssl_.get(), bytes.data(), n, &written) != 1) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  // One answer: its head, then Content-Length bytes of body. Empty when the
  // connection ended first. Waits `pause` before reading anything, so that
  // a large answer fills the socket and the server must queue the rest.
  std::string readAnswer(std::string& body, std::chrono::milliseconds pause = {}) {
    std::this_thread::sleep_for(pause);
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return {};
    std::string head = buffer_.substr(0, headEnd + 4);
    const auto at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    while (buffer_.size() < headEnd + 4 + length)
      if (!fill()) return {};
    body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, headEnd + 4 + length);
    return head;
  }

 private:
  bool fill() {
    char buf[16384];
    std::size_t n = 0;
    if (SSL_read_ex(ssl_.get(), buf, sizeof buf, &n) != 1) return false;
    buffer_.append(buf, n);
    return true;
  }

  struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct FreeSsl {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  test::Connection tcp_;
  std::unique_ptr<SSL_CTX, FreeCtx> ctx_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  bool connected_ = false;
  std::string buffer_;
};

struct SessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert = dir.file("cert.pem");
    key = dir.file("key.pem");
    ASSERT_TRUE(makeCertificate(cert, key, "first")) << "openssl req failed";
    auto creds = TlsCredentials::Load(cert, key);
    ASSERT_TRUE(creds) << creds.error().message;
    tls = *creds;
    ServerSettings settings;
    settings.address = "127.0.0.1:0";
    settings.readTimeout = 1500ms;
    settings.tls = tls;
    server = std::make_unique<Server>(settings, Resolver([](const Request&) {
      return Dispatch{.mayBlock = false, .respond = [](const Request& r, Response& w) {
                        w.headers.set("Content-Type", "text/plain");
                        if (r.target.starts_with("/size/")) {
                          // An answer of that many checkable bytes.
                          w.body = pattern(std::stoul(r.target.substr(6)));
                        } else if (r.target == "/upload") {
                          // The upload back, so that every byte is compared.
                          w.body = r.body;
                        } else {
                          w.body = "over tls: " + r.target + "\n";
                        }
                      }};
    }));
    auto listening = server->Listen();
    ASSERT_TRUE(listening) << listening.error().message;
    port = server->port();
    serving = std::async(std::launch::async, [this] { return server->Serve(); });
  }
  void TearDown() override {
    if (!server) return;
    (void)server->Shutdown(5s);
    if (serving.valid()) {
      EXPECT_TRUE(serving.get());
    }
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(port); }

  // openssl s_client with extra options; its output, status in .status.
  // Bounded, so that a server that never answers fails the case, not the run.
  test::CommandResult sClient(const std::string& options) {
    return test::runCommand("timeout 10 openssl s_client -connect " + target() + " " + options +
                            " -servername localhost </dev/null 2>&1");
  }

  test::TempDir dir;
  std::string cert, key;
  std::shared_ptr<TlsCredentials> tls;
  std::unique_ptr<Server> server;
  std::future<Result<void>> serving;
  std::uint16_t port = 0;
};

TEST_F(TlsTest, OnlyTls12And13WithCurrentSuites) {
  struct Case {
    const char* options;
    bool accepted;
    const char* protocol;  // as s_client names the one agreed on
  };
  // The old protocols need the client's own security level lowered, so that
  // it is the server that refuses them.
  const Case cases[] = {
      {"-tls1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"-tls1_2", true, "TLSv1.2"},
      {"-tls1_3", true, "TLSv1.3"},
      {"-tls1_2 -cipher AES128-SHA", false, ""},                          // no forward secrecy, CBC-SHA1
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA", false, ""},  // CBC-SHA1
      {"-tls1_2 -cipher DES-CBC3-SHA:@SECLEVEL=0", false, ""},             // 3DES
      {"-tls1_2 -cipher aNULL:@SECLEVEL=0", false, ""},                    // anonymous
      {"-tls1_2 -cipher EXPORT:RC4:@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true, "TLSv1.2"},
  };
  for (const auto& c : cases) {
    auto r = sClient(c.options);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << c.options << "\n" << r.out;
      // The "New, ..." line, not the session block: under TLS 1.3 that
      // waits for a ticket that s_client, its input at an end, may not read.
      EXPECT_NE(r.out.find(std::string("New, ") + c.protocol + ", Cipher is "), std::string::npos)
          << c.options << "\n" << r.out;
    } else {
      // Refused: no session was agreed on.
      EXPECT_TRUE(r.status != 0 || r.out.find("Cipher is (NONE)") != std::string::npos) << c.options << "\n" << r.out;
    }
  }
  for (const char* version : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3"}) {
    auto r = test::runCommand("curl -s --max-time 5 --cacert " + cert + " " + version + " https://" + target() + "/x");
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, "over tls: /x\n") << version;
  }
}

// The cheapest suite where the processor has AES instructions, unless the
// client puts ChaCha20 first, as clients without them do.
TEST_F(TlsTest, Tls13AgreesOnAes128GcmUnlessTheClientPrefersChaCha20) {
  struct Case {
    const char* clientSuites;
    const char* agreed;
  };
  const Case cases[] = {
      {"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
      {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
      {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
  };
  for (const auto& c : cases) {
    auto r = sClient(std::string("-tls1_3 -ciphersuites ") + c.clientSuites);
    EXPECT_NE(r.out.find(std::string("New, TLSv1.3, Cipher is ") + c.agreed), std::string::npos)
        << c.clientSuites << "\n" << r.out;
  }
}

TEST_F(TlsTest, KeepAliveServesSeveralRequestsOnOneSession) {
  auto r = test::runCommand("curl -s --max-time 5 --cacert " + cert + " -w ' %{num_connects}' https://" + target() +
                            "/a https://" + target() + "/b");
  EXPECT_EQ(r.out, "over tls: /a\n 1over tls: /b\n 0");
}

// The console reconnects often: a second connection resumes the session of
// the first from its ticket instead of a full handshake, under both
// protocols; a reloaded certificate starts sessions afresh.
TEST_F(TlsTest, ASecondConnectionResumesTheSession) {
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
    const std::string request = "GET /r HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string body;
    Session session;
    {
      TlsClient first(port, version);
      ASSERT_TRUE(first.connected());
      EXPECT_FALSE(first.resumed());
      ASSERT_TRUE(first.send(request));
      ASSERT_NE(first.readAnswer(body), "");
      session.reset(first.session());
      ASSERT_TRUE(session);
    }
    TlsClient second(port, version, session.get());
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.resumed());
    ASSERT_TRUE(second.send(request));
    EXPECT_NE(second.readAnswer(body).find("HTTP/1.1 200"), std::string::npos);
    EXPECT_EQ(body, "over tls: /r\n");
  }

  TlsClient first(port, TLS1_3_VERSION);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send("GET /r HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string body;
  ASSERT_NE(first.readAnswer(body), "");
  Session session(first.session());
  ASSERT_TRUE(makeCertificate(cert, key, "second"));
  ASSERT_TRUE(tls->Reload());
  TlsClient after(port, TLS1_3_VERSION, session.get());
  ASSERT_TRUE(after.connected());
  EXPECT_FALSE(after.resumed()) << "a session of the old certificate";
}

// Answers from empty to far beyond a record and the socket's buffer (read
// late, so the server queues what the socket does not take), on one
// keep-alive connection; every byte checked.
TEST_F(TlsTest, AnswersOfEverySizeArriveWhole) {
  TlsClient client(port, TLS1_3_VERSION);
  ASSERT_TRUE(client.connected());
  for (const std::size_t size : {0UL, 1UL, 16000UL, 16384UL, 16385UL, 50000UL, 200000UL, 8UL << 20}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(client.send("GET /size/" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string body;
    const std::string head = client.readAnswer(body, size > 1000000 ? 300ms : 0ms);
    ASSERT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    EXPECT_EQ(body.size(), size);
    EXPECT_TRUE(body == pattern(size)) << "the bytes differ";
  }
}

// What the client sends, however it is cut into records: a request a byte
// per record, two requests in one record, and an upload far larger than
// what the server reads from the socket at once.
TEST_F(TlsTest, RequestsArriveWholeHoweverTheyAreCut) {
  TlsClient client(port, TLS1_3_VERSION);
  ASSERT_TRUE(client.connected());
  std::string body;

  ASSERT_TRUE(client.send("GET /bytewise HTTP/1.1\r\nHost: x\r\n\r\n", 1));
  client.readAnswer(body);
  EXPECT_EQ(body, "over tls: /bytewise\n");

  ASSERT_TRUE(client.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  client.readAnswer(body);
  EXPECT_EQ(body, "over tls: /one\n");
  client.readAnswer(body);
  EXPECT_EQ(body, "over tls: /two\n");

  for (const std::size_t record : {16384UL, 1000UL}) {
    const std::string upload = pattern(300000);
    ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(upload.size()) +
                                "\r\n\r\n" + upload,
                            record));
    client.readAnswer(body);
    EXPECT_EQ(body.size(), upload.size());
    EXPECT_TRUE(body == upload) << "the upload came back changed, records of " << record;
  }
}

TEST_F(TlsTest, StalledHandshakeIsCutAtTheReadTimeOutWhileOthersAreServed) {
  test::Connection stalled(port);
  ASSERT_TRUE(stalled.connected());
  // The first bytes of a ClientHello record, then nothing.
  ASSERT_TRUE(stalled.send(std::string_view("\x16\x03\x01\x00", 4)));
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    auto r = test::runCommand("curl -s --max-time 5 --cacert " + cert + " https://" + target() + "/other");
    EXPECT_EQ(r.out, "over tls: /other\n");
  }
  EXPECT_TRUE(stalled.waitClosed(5s));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, 3s);
}

TEST_F(TlsTest, ShutdownClosesAStalledHandshakeAtOnce) {
  test::Connection stalled(port);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send(std::string_view("\x16\x03\x01\x00", 4)));
  std::this_thread::sleep_for(100ms);  // the server is inside the handshake
  const auto start = Clock::now();
  EXPECT_TRUE(server->Shutdown(5s));
  EXPECT_LT(Clock::now() - start, 1s) << "waited for the read time-out instead";
  EXPECT_TRUE(stalled.waitClosed(1s));
}

TEST_F(TlsTest, PlainHttpGetsACleanClose) {
  test::Connection plain(port);
  ASSERT_TRUE(plain.connected());
  ASSERT_TRUE(plain.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto start = Clock::now();
  const std::string got = plain.readAll(5s);
  EXPECT_LT(Clock::now() - start, 1s) << "closed at once, not at a time-out";
  EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << "no answer in plain text";
  // And the server goes on serving.
  auto r = test::runCommand("curl -s --max-time 5 --cacert " + cert + " https://" + target() + "/after");
  EXPECT_EQ(r.out, "over tls: /after\n");
}

TEST_F(TlsTest, ReloadServesTheNewCertificateToNewConnections) {
  auto before = sClient("");
  EXPECT_NE(before.out.find("subject=CN = first"), std::string::npos) << before.out;
  ASSERT_TRUE(makeCertificate(cert, key, "second"));
  ASSERT_TRUE(tls->Reload());
  auto after = sClient("");
  EXPECT_NE(after.out.find("subject=CN = second"), std::string::npos) << after.out;

  // A pair that does not load leaves the one in use.
  ASSERT_TRUE(test::writeFile(key, "not a key\n"));
  auto failed = tls->Reload();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(key), std::string::npos) << failed.error().message;
  EXPECT_NE(sClient("").out.find("subject=CN = second"), std::string::npos);
}

TEST(TlsCredentialsTest, LoadNamesTheFileThatFailed) {
  test::TempDir dir;
  const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  const std::string otherCert = dir.file("other.pem"), otherKey = dir.file("other.key");
  ASSERT_TRUE(makeCertificate(cert, key, "a"));
  ASSERT_TRUE(makeCertificate(otherCert, otherKey, "b"));
  struct Case {
    std::string cert, key, message;
  };
  const Case cases[] = {
      {dir.file("none.pem"), key, "certificate " + dir.file("none.pem")},
      {cert, dir.file("none.key"), "key " + dir.file("none.key")},
      {key, key, "certificate " + key},
      {cert, otherKey, "key " + otherKey},
  };
  for (const auto& c : cases) {
    auto r = TlsCredentials::Load(c.cert, c.key);
    ASSERT_FALSE(r) << c.message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(TlsCredentials::Load(cert, key));
}

}  // namespace
}  // namespace corvane::http
