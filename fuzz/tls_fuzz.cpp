// Bytes into the real HTTP server over TLS: the first byte chooses whether
// the rest goes in raw, as a client that does not speak TLS (or speaks it
// badly) would send it, or as application data of a TLS session that an
// OpenSSL client opened. The server runs the front door with access tokens.
// Anything the server writes inside the session must be HTTP/1.1 answers; a
// crash, a sanitizer report or a connection never closed is a finding.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "api/access.hpp"
#include "api/answer.hpp"
#include "api/router.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "web/embedded.hpp"
#include "web/static.hpp"
#include "loopback.hpp"

using namespace corvane;

namespace corvane::web {
std::span<const EmbeddedFile> embeddedFiles() {
  static const std::array<EmbeddedFile, 2> files{{
      {"/app.js", "console.log(1);\n"},
      {"/index.html", "<!doctype html><title>x</title>\n"},
  }};
  return files;
}
}  // namespace corvane::web

namespace {

// A throwaway self-signed pair in files, as the server loads them.
void writeCertificate(const std::string& cert, const std::string& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, pkey);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

api::Router makeRouter() {
  api::Router mux;
  mux.handle("GET /api/system/status", api::RouteHandler([](const http::Request&, http::Response& w,
                                                            const api::PathValues&) {
               api::writeJSON(w, 200, api::Object{{"hostname", "fuzz"}});
             }));
  mux.handle("/", web::Handler(), api::Blocking::never);
  return mux;
}

struct Harness {
  api::Router mux = makeRouter();
  api::Access access{{"fuzz-token"}, {}};
  std::unique_ptr<http::Server> server;
  SSL_CTX* client = nullptr;
  std::thread thread;

  Harness() {
    char dir[] = "/tmp/corvane-tls-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    const std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
    writeCertificate(cert, key);
    auto creds = http::TlsCredentials::Load(cert, key);
    if (!creds) std::abort();
    http::ServerSettings s = fuzz::serverSettings();
    s.tls = *creds;
    server = std::make_unique<http::Server>(s, [this](const http::Request& r) {
      return api::resolveFrontDoor(mux, r, &access);
    });
    if (!server->Listen()) std::abort();
    thread = std::thread([this] { (void)server->Serve(); });
    client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
  }
};

void raw(Harness& h, const std::uint8_t* data, std::size_t size) {
  const int fd = fuzz::connectLoopback(h.server->port());
  (void)fuzz::sendRaw(fd, data, size);
  fuzz::closeHard(fd);
}

// One blocking OpenSSL call, repeated when libFuzzer's time-out alarm
// interrupts it; a read that outlives the socket's deadline is a finding.
template <class Call>
bool sslCall(SSL* ssl, Call call) {
  for (;;) {
    errno = 0;
    const int rc = call();
    if (rc == 1) return true;
    const int cause = errno;
    const int err = SSL_get_error(ssl, rc);
    const bool blocked = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_SYSCALL;
    if (blocked && cause == EINTR) continue;
    if (blocked && (cause == EAGAIN || cause == EWOULDBLOCK))
      fuzz::finding("server kept a TLS session open for 10 s");
    return false;
  }
}

void session(Harness& h, const std::uint8_t* data, std::size_t size) {
  const int fd = fuzz::connectLoopback(h.server->port());
  SSL* ssl = SSL_new(h.client);
  SSL_set_fd(ssl, fd);
  if (!sslCall(ssl, [&] { return SSL_connect(ssl); }))
    fuzz::finding("TLS handshake with a well-behaved client failed");
  std::size_t sent = 0;
  std::size_t n = 0;
  // A write that fails: the server answered and closed early.
  while (sent < size && sslCall(ssl, [&] { return SSL_write_ex(ssl, data + sent, size - sent, &n); })) sent += n;
  SSL_shutdown(ssl);  // our close_notify: the TLS form of a half-close
  std::string got;
  char buf[16384];
  while (sslCall(ssl, [&] { return SSL_read_ex(ssl, buf, sizeof buf, &n); })) got.append(buf, n);
  ERR_clear_error();
  SSL_free(ssl);
  fuzz::closeHard(fd);
  fuzz::expectAnswers(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness* h = new Harness;
  if (size == 0) return 0;
  if (data[0] & 1)
    raw(*h, data + 1, size - 1);
  else
    session(*h, data + 1, size - 1);
  return 0;
}
