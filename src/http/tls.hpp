#pragma once
// The server's TLS credentials: a certificate chain and its key in PEM,
// TLS 1.2 and 1.3 only, forward-secret AEAD suites only. Reload swaps in a
// fresh context; connections keep the one they started with.
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace corvane::http {

class TlsCredentials {
 public:
  // Fails with a message naming the file and OpenSSL's reason.
  static Result<std::shared_ptr<TlsCredentials>> Load(std::string certFile, std::string keyFile);

  // Reads both files again; on failure the context in use stays.
  Result<void> Reload();

  std::shared_ptr<boost::asio::ssl::context> context() const;

 private:
  TlsCredentials(std::string certFile, std::string keyFile) : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

  std::string certFile_;
  std::string keyFile_;
  mutable std::mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> context_;
};

}  // namespace corvane::http
