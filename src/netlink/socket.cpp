#include "netlink/socket.hpp"

#include <libmnl/libmnl.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvane::netlink {
namespace {

// Requests are small: a few attributes, names of at most 128 bytes. An
// attribute that does not fit marks the request as overflowed instead of
// writing past the buffer.
constexpr std::size_t kRequestBufferSize = 4096;
// iproute2 never receives a dump into less than 32 KiB; a link message with
// VF data can exceed that, so leave room.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

struct CallbackContext {
  const MessageCallback* onMessage;
  Result<void> result;
};

int dispatch(const nlmsghdr* nlh, void* data) {
  auto* ctx = static_cast<CallbackContext*>(data);
  if (*ctx->onMessage) {
    auto r = (*ctx->onMessage)(*nlh);
    if (!r) {
      ctx->result = std::move(r);
      return MNL_CB_ERROR;
    }
  }
  return MNL_CB_OK;
}

}  // namespace

Request::Request(std::uint16_t type, std::uint16_t flags) : buf_(kRequestBufferSize) {
  header_ = mnl_nlmsg_put_header(buf_.data());
  header_->nlmsg_type = type;
  header_->nlmsg_flags = flags;
}

void* Request::putExtraHeader(std::size_t size) { return mnl_nlmsg_put_extra_header(header_, size); }

void Request::put(std::uint16_t type, const void* data, std::size_t len) {
  // An attribute's length field has 16 bits.
  if (len > 0xFFFF - MNL_ATTR_HDRLEN || !mnl_attr_put_check(header_, buf_.size(), type, len, data)) overflow_ = true;
}

void Request::putU8(std::uint16_t type, std::uint8_t value) { put(type, &value, sizeof value); }
void Request::putU16(std::uint16_t type, std::uint16_t value) { put(type, &value, sizeof value); }
void Request::putU32(std::uint16_t type, std::uint32_t value) { put(type, &value, sizeof value); }

void Request::putBytes(std::uint16_t type, std::span<const std::uint8_t> value) {
  put(type, value.data(), value.size());
}

void Request::putString(std::uint16_t type, std::string_view value) { put(type, value.data(), value.size()); }

void Request::putStringZ(std::uint16_t type, std::string_view value) {
  std::string z(value);
  put(type, z.c_str(), z.size() + 1);
}

nlattr* Request::nestStart(std::uint16_t type) {
  nlattr* nest = mnl_attr_nest_start_check(header_, buf_.size(), type);
  if (nest == nullptr) overflow_ = true;
  return nest;
}

void Request::nestEnd(nlattr* nest) {
  if (nest != nullptr) mnl_attr_nest_end(header_, nest);
}

std::span<const std::uint8_t> Request::bytes() const { return {buf_.data(), header_->nlmsg_len}; }

void Socket::Closer::operator()(mnl_socket* s) const noexcept { (void)mnl_socket_close(s); }

Socket::Socket(mnl_socket* s) : sock_(s), portId_(mnl_socket_get_portid(s)) {}
Socket::~Socket() = default;

Result<Socket> Socket::open() {
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (s == nullptr) return std::unexpected(errnoError(errno));
  Socket sock(s);
  if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) return std::unexpected(errnoError(errno));
  sock.portId_ = mnl_socket_get_portid(s);
  return sock;
}

Result<void> Socket::run(Request& request, const MessageCallback& onMessage) {
  if (request.overflowed()) return std::unexpected(errnoError(EMSGSIZE));
  nlmsghdr* nlh = request.header();
  const std::uint32_t seq = nextSequence_++;
  nlh->nlmsg_seq = seq;
  if (mnl_socket_sendto(sock_.get(), nlh, nlh->nlmsg_len) < 0) return std::unexpected(errnoError(errno));

  std::vector<char> buf(kReceiveBufferSize);
  CallbackContext ctx{&onMessage, {}};
  const int fd = mnl_socket_get_fd(sock_.get());
  for (;;) {
    // A link message with many VFs can outgrow the buffer; a truncated
    // datagram is lost, so learn the next one's size first.
    ssize_t next = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (next < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError(errno));
    }
    if (static_cast<std::size_t>(next) > buf.size()) buf.resize(static_cast<std::size_t>(next));
    ssize_t n = mnl_socket_recvfrom(sock_.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError(errno));
    }
    int rc = mnl_cb_run(buf.data(), static_cast<std::size_t>(n), seq, portId_, dispatch, &ctx);
    if (rc == MNL_CB_ERROR) {
      if (!ctx.result) return ctx.result;
      // libmnl reports NLM_F_DUMP_INTR as EINTR before our callback sees it.
      if (errno == EINTR) return fail(std::string(kDumpInterrupted), EINTR);
      return std::unexpected(errnoError(errno));
    }
    if (rc <= MNL_CB_STOP) return {};
  }
}

Result<void> runDump(Request& request, const MessageCallback& onMessage, const std::function<void()>& restart) {
  // Only a dump can be interrupted; any other request runs once.
  const int attempts = (request.header()->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP ? kDumpAttempts : 1;
  for (int attempt = 1;; ++attempt) {
    // The rest of an interrupted dump may still be queued on its socket.
    auto sock = Socket::open();
    if (!sock) return std::unexpected(sock.error());
    auto r = sock->run(request, onMessage);
    if (r || r.error().code != EINTR || attempt == attempts) return r;
    restart();
  }
}

}  // namespace corvane::netlink
