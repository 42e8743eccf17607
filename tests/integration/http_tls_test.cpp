// The HTTP server over TLS, in process with short time-outs, against
// openssl s_client and curl: protocol versions and suites, the handshake
// inside the read time-out, plain HTTP on the TLS port, and a reload of the
// certificate. Certificates are made here with openssl.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
                        w.body = "over tls: " + r.target + "\n";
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

TEST_F(TlsTest, KeepAliveServesSeveralRequestsOnOneSession) {
  auto r = test::runCommand("curl -s --max-time 5 --cacert " + cert + " -w ' %{num_connects}' https://" + target() +
                            "/a https://" + target() + "/b");
  EXPECT_EQ(r.out, "over tls: /a\n 1over tls: /b\n 0");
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
