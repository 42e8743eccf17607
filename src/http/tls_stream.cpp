#include "http/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace corvane::http {
namespace {

namespace net = boost::asio;

// TLS's largest record: pieces smaller than this are packed into one.
constexpr std::size_t kRecord = 16 * 1024;
// Encrypted per write call at most, which bounds the queue an unread
// connection can hold.
constexpr std::size_t kWriteBound = 4 * kRecord;
// One read from the socket: a request, or a record of an upload in a few.
// Made on the first read, kept for the connection's life.
constexpr std::size_t kInputSize = 4 * 1024;

// Staged pieces of an answer, packed into one record: one per I/O thread, as
// nothing stays in it between calls.
thread_local char tStage[kRecord];

}  // namespace

// The BIO under each connection's SSL: reads from the connection's input
// buffer, writes to its socket or, what the socket does not take, its queue.
struct BioAccess {
  static int read(BIO* b, char* out, int len) { return self(b).bioRead(out, len); }
  static int write(BIO* b, const char* data, int len) { return self(b).bioWrite(data, len); }
  static long ctrl(BIO*, int cmd, long, void*) {
    // OpenSSL flushes after each flight; the bytes have already gone out or
    // are queued.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
  }
  static int create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }
  static int destroy(BIO*) { return 1; }
  static TlsStream& self(BIO* b) { return *static_cast<TlsStream*>(BIO_get_data(b)); }

  static BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
      BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "connection");
      if (meth == nullptr) return meth;
      BIO_meth_set_read(meth, read);
      BIO_meth_set_write(meth, write);
      BIO_meth_set_ctrl(meth, ctrl);
      BIO_meth_set_create(meth, create);
      BIO_meth_set_destroy(meth, destroy);
      return meth;
    }();
    return m;
  }
};

TlsStream::TlsStream(Socket socket, SSL_CTX* context) : next_(std::move(socket)) {
  BIO_METHOD* method = BioAccess::method();
  ssl_ = method ? SSL_new(context) : nullptr;
  BIO* bio = ssl_ ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  // Whole records from the input buffer in one call, not head and body apart.
  SSL_set_read_ahead(ssl_, 1);
  // OpenSSL's two 17 KiB record buffers only while a record is in them: an
  // idle keep-alive connection then holds 4 KiB of input buffer and
  // OpenSSL's state, not 38 KiB.
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  // Direct sends from the BIO; the socket never blocks them.
  boost::system::error_code ec;
  next_.socket().non_blocking(true, ec);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

int TlsStream::bioRead(char* out, int len) {
  BIO* bio = SSL_get_rbio(ssl_);
  BIO_clear_retry_flags(bio);
  const std::size_t have = inEnd_ - inBegin_;
  if (have == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t n = std::min(have, static_cast<std::size_t>(len));
  std::memcpy(out, in_.data() + inBegin_, n);
  inBegin_ += n;
  if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
  return static_cast<int>(n);
}

int TlsStream::bioWrite(const char* data, int len) {
  BIO_clear_retry_flags(SSL_get_wbio(ssl_));
  if (broken_) return -1;
  std::size_t done = 0;
  const std::size_t n = static_cast<std::size_t>(len);
  if (!pending()) {
    // Nothing queued ahead: straight to the socket, which is non-blocking.
    boost::system::error_code ec;
    done = next_.socket().write_some(net::const_buffer(data, n), ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) {
      broken_ = true;
      socketError_ = ec;
      return -1;
    }
    out_.clear();
    outSent_ = 0;
  }
  out_.append(data + done, n - done);
  return len;
}

void TlsStream::sent(std::size_t n) {
  outSent_ += n;
  if (outSent_ == out_.size()) {
    out_.clear();
    outSent_ = 0;
  }
}

net::mutable_buffer TlsStream::inputSpace() {
  if (in_.size() < kInputSize) in_.resize(kInputSize);
  if (inBegin_ > 0 && inEnd_ == in_.size()) {
    // A partial record at the end: moved to the front to make room.
    std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
    inEnd_ -= inBegin_;
    inBegin_ = 0;
  }
  return {in_.data() + inEnd_, in_.size() - inEnd_};
}

boost::system::error_code TlsStream::failure(int r) {
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_ZERO_RETURN:
      return net::error::eof;  // the peer's close_notify
    case SSL_ERROR_SYSCALL:
      if (broken_) return socketError_;
      break;
    case SSL_ERROR_SSL:
      if (const unsigned long e = ERR_peek_last_error(); e != 0)
        return {static_cast<int>(e), net::error::get_ssl_category()};
      break;
    default:
      break;
  }
  return net::ssl::error::unexpected_result;
}

TlsStream::Want TlsStream::handshakeStep(boost::system::error_code& ec) {
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  if (r == 1) return Want::done;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) return Want::input;
  ec = failure(r);
  return Want::done;
}

TlsStream::Want TlsStream::shutdownStep(boost::system::error_code& ec) {
  ERR_clear_error();
  int r = SSL_shutdown(ssl_);
  // 0: our close_notify went out; now the peer's.
  if (r == 0) r = SSL_shutdown(ssl_);
  if (r == 1) return Want::done;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) return Want::input;
  ec = failure(r);
  return Want::done;
}

TlsStream::Want TlsStream::readStep(net::mutable_buffer b, boost::system::error_code& ec, std::size_t& n) {
  if (b.size() == 0) return Want::done;
  ERR_clear_error();
  const int r = SSL_read_ex(ssl_, b.data(), b.size(), &n);
  if (r == 1) return Want::done;
  n = 0;
  if (SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ) return Want::input;
  ec = failure(r);
  return Want::done;
}

bool TlsStream::Gather::put(const char* p, std::size_t n) {
  std::size_t written = 0;
  ERR_clear_error();
  const int r = SSL_write_ex(s_.ssl_, p, n, &written);
  if (r == 1) return true;
  failed_ = true;
  ec_ = s_.failure(r);
  return false;
}

bool TlsStream::Gather::add(net::const_buffer b) {
  const char* p = static_cast<const char*>(b.data());
  std::size_t n = std::min(b.size(), kWriteBound - taken_);
  while (n > 0 && !failed_) {
    if (staged_ == 0 && n >= kRecord) {
      // Whole records straight from the caller's bytes.
      const std::size_t whole = n - n % kRecord;
      if (!put(p, whole)) break;
      p += whole;
      n -= whole;
      taken_ += whole;
      continue;
    }
    const std::size_t k = std::min(n, kRecord - staged_);
    std::memcpy(tStage + staged_, p, k);
    staged_ += k;
    p += k;
    n -= k;
    taken_ += k;
    if (staged_ == kRecord) {
      if (!put(tStage, staged_)) break;
      staged_ = 0;
    }
  }
  return !failed_ && taken_ < kWriteBound;
}

std::size_t TlsStream::Gather::finish(boost::system::error_code& ec) {
  if (!failed_ && staged_ > 0) put(tStage, staged_);
  if (failed_) {
    ec = ec_;
    return 0;
  }
  return taken_;
}

}  // namespace corvane::http
