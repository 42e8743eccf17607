#pragma once
// A server-side TLS connection over Beast's TCP stream, made for answers
// that mostly fit the socket: OpenSSL writes its records straight to the
// socket when it takes them (a queue keeps the rest for an asynchronous
// write), so an answer costs one SSL_write, one send and no trip round the
// scheduler; the pieces of an answer go into one record up to its 16 KiB;
// and what arrives is read into one buffer that OpenSSL takes its records
// from. Asio's own TLS stream copies each record twice more through a BIO
// pair and sends from the completion of an asynchronous operation.
//
// Every asynchronous operation goes through the TCP stream, so its time-outs
// (expires_after) hold for the handshake, reads and writes alike.
#include <cstddef>
#include <string>

// <utility> must precede Asio's headers on Boost 1.74 with GCC 12.
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/tcp_stream.hpp>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace corvane::http {

// A connection lives on one io_context: its concrete executor spares the
// type-erased one on every operation.
using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using PlainStream = boost::beast::basic_stream<boost::asio::ip::tcp, Executor>;

class TlsStream {
 public:
  using executor_type = Executor;
  using next_layer_type = PlainStream;

  // Throws std::bad_alloc when OpenSSL cannot make the connection's state.
  TlsStream(Socket socket, SSL_CTX* context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  PlainStream& next_layer() { return next_; }
  SSL* native_handle() { return ssl_; }

  // Encrypts up to a bounded amount of buffers (all of an ordinary answer)
  // and sends what the socket takes now; the rest waits in the queue for
  // async_flush. Returns the bytes of buffers taken.
  template <class ConstBufferSequence>
  std::size_t writeNow(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    Gather g(*this);
    for (const auto b : boost::beast::buffers_range_ref(buffers))
      if (!g.add(b)) break;
    return g.finish(ec);
  }
  // Whether encrypted bytes wait to be sent.
  bool pending() const { return outSent_ < out_.size(); }

  template <class Token>
  auto async_handshake(Token&& token) {
    return run(Handshake{}, std::forward<Token>(token));
  }
  template <class Token>
  auto async_shutdown(Token&& token) {
    return run(Shutdown{}, std::forward<Token>(token));
  }
  template <class Token>
  auto async_flush(Token&& token) {
    return run(Nothing{}, std::forward<Token>(token));
  }
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (const auto b : boost::beast::buffers_range_ref(buffers))
      if (b.size() > 0) {
        first = b;
        break;
      }
    return run(Read{first}, std::forward<Token>(token));
  }
  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return run(Write<ConstBufferSequence>{buffers}, std::forward<Token>(token));
  }

 private:
  // What an attempt at an OpenSSL call needs next.
  enum class Want { done, input };

  // The pieces of one write, packed into records of up to 16 KiB.
  class Gather {
   public:
    explicit Gather(TlsStream& s) : s_(s) {}
    bool add(boost::asio::const_buffer b);  // false once the bound is reached
    std::size_t finish(boost::system::error_code& ec);

   private:
    bool put(const char* p, std::size_t n);
    TlsStream& s_;
    std::size_t taken_ = 0;
    std::size_t staged_ = 0;
    bool failed_ = false;
    boost::system::error_code ec_;
  };

  struct Handshake {
    Want operator()(TlsStream& s, boost::system::error_code& ec, std::size_t&) { return s.handshakeStep(ec); }
  };
  struct Shutdown {
    Want operator()(TlsStream& s, boost::system::error_code& ec, std::size_t&) { return s.shutdownStep(ec); }
  };
  struct Nothing {
    Want operator()(TlsStream&, boost::system::error_code&, std::size_t&) { return Want::done; }
  };
  struct Read {
    boost::asio::mutable_buffer buffer;
    Want operator()(TlsStream& s, boost::system::error_code& ec, std::size_t& n) { return s.readStep(buffer, ec, n); }
  };
  template <class Buffers>
  struct Write {
    Buffers buffers;
    Want operator()(TlsStream& s, boost::system::error_code& ec, std::size_t& n) {
      n = s.writeNow(buffers, ec);
      return Want::done;
    }
  };

  // One operation: the attempt, the queue sent, more bytes read while the
  // attempt wants them, and then the result. A result known at once is
  // delivered through the executor, never inside the initiating call.
  template <class Attempt>
  struct Op {
    Op(TlsStream& stream, Attempt a) : s(stream), attempt(std::move(a)) {}
    TlsStream& s;
    Attempt attempt;
    enum class State { start, writing, reading, posted } state = State::start;
    Want want = Want::done;
    boost::system::error_code result;
    std::size_t bytes = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (state) {
        case State::start:
          want = attempt(s, result, bytes);
          return next(self, true);
        case State::writing:
          if (ec) return self.complete(ec, 0);
          s.sent(n);
          return next(self, false);
        case State::reading:
          if (ec) return self.complete(ec, 0);
          s.received(n);
          want = attempt(s, result, bytes);
          return next(self, false);
        case State::posted:
          return self.complete(result, bytes);
      }
    }

    template <class Self>
    void next(Self& self, bool atOnce) {
      if (s.pending() && !s.broken_) {
        state = State::writing;
        return s.next_.async_write_some(s.queued(), std::move(self));
      }
      if (want == Want::input && !result) {
        state = State::reading;
        return s.next_.async_read_some(s.inputSpace(), std::move(self));
      }
      if (!atOnce) return self.complete(result, bytes);
      state = State::posted;
      boost::asio::post(s.next_.get_executor(), std::move(self));
    }
  };

  template <class Attempt, class Token>
  auto run(Attempt attempt, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        Op<Attempt>(*this, std::move(attempt)), token, next_);
  }

  Want handshakeStep(boost::system::error_code& ec);
  Want shutdownStep(boost::system::error_code& ec);
  Want readStep(boost::asio::mutable_buffer b, boost::system::error_code& ec, std::size_t& n);
  // The error of a failed OpenSSL call whose result was r.
  boost::system::error_code failure(int r);

  boost::asio::const_buffer queued() const { return {out_.data() + outSent_, out_.size() - outSent_}; }
  void sent(std::size_t n);
  boost::asio::mutable_buffer inputSpace();
  void received(std::size_t n) { inEnd_ += n; }

  friend struct BioAccess;
  int bioRead(char* out, int len);
  int bioWrite(const char* data, int len);

  PlainStream next_;
  SSL* ssl_ = nullptr;
  // Received bytes that OpenSSL has not taken yet: [inBegin_, inEnd_).
  std::string in_;
  std::size_t inBegin_ = 0, inEnd_ = 0;
  // Encrypted bytes the socket did not take: [outSent_, size).
  std::string out_;
  std::size_t outSent_ = 0;
  // The socket failed under a write; nothing more goes out.
  bool broken_ = false;
  boost::system::error_code socketError_;
};

}  // namespace corvane::http
