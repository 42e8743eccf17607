/*
 * Builds OpenSSL server contexts from a certificate file and a key file and hands out the current
 * one. Load and Reload both go through makeContext, which returns either a fully configured
 * context or an error telling which step failed. The mutex guards just the context pointer, so
 * file reading and parsing do not hold up callers of context().
 */
#include "http/tls.hpp"

#include <boost/asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace corvane::http {
namespace {

namespace ssl = boost::asio::ssl;

// Forward-secret AEAD suites for TLS 1.2; TLS 1.3 has only such suites.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// TLS 1.3: AES-128-GCM first, the cheapest where the processor has AES
// instructions (OpenSSL's own order puts AES-256 first); a client that
// lists ChaCha20 first, as those without them do, gets ChaCha20.
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

std::string opensslReason() {
  // Takes the oldest queued error, then empties this thread's queue so that the rest cannot colour
  // a later call's report.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

Result<std::shared_ptr<ssl::context>> makeContext(const std::string& cert, const std::string& key) {
  // Errors left on this thread by earlier OpenSSL calls would otherwise be reported as the reason
  // here.
  ERR_clear_error();
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  // SSL_OP_PRIORITIZE_CHACHA takes effect only together with SSL_OP_CIPHER_SERVER_PREFERENCE.
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                  SSL_OP_PRIORITIZE_CHACHA);
  if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) return fail("tls: cipher list: " + opensslReason());
  // The cipher list above does not govern TLS 1.3, whose suites have their own setter.
  if (SSL_CTX_set_ciphersuites(native, kTls13Suites) != 1) return fail("tls: suites: " + opensslReason());
  if (SSL_CTX_use_certificate_chain_file(native, cert.c_str()) != 1)
    return fail("tls: certificate " + cert + ": " + opensslReason());
  if (SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1)
    return fail("tls: key " + key + ": " + opensslReason());
  if (SSL_CTX_check_private_key(native) != 1)
    return fail("tls: key " + key + " does not match certificate " + cert + ": " + opensslReason());
  return ctx;
}

}  // namespace

Result<std::shared_ptr<TlsCredentials>> TlsCredentials::Load(std::string certFile, std::string keyFile) {
  std::shared_ptr<TlsCredentials> creds(new TlsCredentials(std::move(certFile), std::move(keyFile)));
  // Credentials leave here only after a first successful load, so context() never returns null to
  // their holders.
  if (auto r = creds->Reload(); !r) return std::unexpected(r.error());
  return creds;
}

Result<void> TlsCredentials::Reload() {
  auto ctx = makeContext(certFile_, keyFile_);
  if (!ctx) return std::unexpected(ctx.error());
  // Locked only once the new context is complete; an early return above leaves context_ untouched.
  std::lock_guard lock(mu_);
  context_ = std::move(*ctx);
  return {};
}

std::shared_ptr<ssl::context> TlsCredentials::context() const {
  // The copy is made under the lock and shares ownership, so the context outlives a Reload that
  // replaces it.
  std::lock_guard lock(mu_);
  return context_;
}

}  // namespace corvane::http
