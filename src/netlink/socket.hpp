#pragma once
// The rtnetlink transport: request building and one receive loop for every
// operation. A Socket is opened per operation, so the client is safe to use
// from many threads at once without any lock.
#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"

struct mnl_socket;

namespace corvane::netlink {

// Text of a dump that the kernel marked NLM_F_DUMP_INTR.
inline constexpr std::string_view kDumpInterrupted = "results may be incomplete or inconsistent";
// Four in a row were seen interrupted on Debian 12's kernel in a slow VM
// while links were made and deleted without pause.
inline constexpr int kDumpAttempts = 8;

// One request message, built in a fixed order: header, family header, attributes.
class Request {
 public:
  Request(std::uint16_t type, std::uint16_t flags);
  // header_ points into buf_: a move keeps the buffer, a copy would not.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  template <class T>
  T* familyHeader() {
    return static_cast<T*>(putExtraHeader(sizeof(T)));
  }
  void putU8(std::uint16_t type, std::uint8_t value);
  void putU16(std::uint16_t type, std::uint16_t value);
  void putU32(std::uint16_t type, std::uint32_t value);
  void putBytes(std::uint16_t type, std::span<const std::uint8_t> value);
  void putString(std::uint16_t type, std::string_view value);   // no terminating zero
  void putStringZ(std::uint16_t type, std::string_view value);  // with terminating zero
  nlattr* nestStart(std::uint16_t type);
  void nestEnd(nlattr* nest);

  nlmsghdr* header() { return header_; }
  const nlmsghdr* header() const { return header_; }
  std::span<const std::uint8_t> bytes() const;
  // An attribute did not fit; Socket::run refuses such a request.
  bool overflowed() const { return overflow_; }

 private:
  void* putExtraHeader(std::size_t size);
  void put(std::uint16_t type, const void* data, std::size_t len);
  std::vector<std::uint8_t> buf_;
  nlmsghdr* header_;
  bool overflow_ = false;
};

// Called for every answer message; return an error to stop the operation.
using MessageCallback = std::function<Result<void>(const nlmsghdr&)>;

class Socket {
 public:
  static Result<Socket> open();

  Socket(Socket&&) noexcept = default;
  Socket& operator=(Socket&&) noexcept = default;
  ~Socket();

  // Sends the request (setting its sequence and port) and runs every answer
  // through onMessage until the dump ends or the kernel acknowledges. A
  // kernel refusal comes back as its errno text ("file exists"); an
  // interrupted dump as kDumpInterrupted.
  Result<void> run(Request& request, const MessageCallback& onMessage = {});

 private:
  struct Closer {
    void operator()(mnl_socket* s) const noexcept;
  };
  explicit Socket(mnl_socket* s);
  std::unique_ptr<mnl_socket, Closer> sock_;
  std::uint32_t portId_ = 0;
  // Each operation opens its own socket, so a per-socket counter suffices.
  std::uint32_t nextSequence_ = 1;
};

// Runs a request on a socket of its own. A dump that a concurrent change
// interrupts runs again on a fresh socket, kDumpAttempts times in all, after
// restart has dropped what the interrupted run collected: links made in
// parallel interrupt each other's dumps, which would otherwise fail requests
// that did their work.
Result<void> runDump(Request& request, const MessageCallback& onMessage, const std::function<void()>& restart);

namespace detail {
template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
};
}  // namespace detail

// The answers of one message type, parsed in the kernel's order: parse
// returns Result<T>, or Result<std::optional<T>> for messages that may carry
// nothing to keep. Any other type in the answer is skipped.
template <class Parse>
auto collect(Request& request, std::uint16_t type, Parse parse) {
  using Parsed = typename std::invoke_result_t<Parse, const nlmsghdr&>::value_type;
  using Item = typename detail::Unwrap<Parsed>::type;
  std::vector<Item> items;
  auto r = runDump(
      request,
      [&](const nlmsghdr& nlh) -> Result<void> {
        if (nlh.nlmsg_type != type) return {};
        auto parsed = parse(nlh);
        if (!parsed) return std::unexpected(parsed.error());
        if constexpr (std::is_same_v<Parsed, Item>) {
          items.push_back(std::move(*parsed));
        } else if (*parsed) {
          items.push_back(std::move(**parsed));
        }
        return {};
      },
      [&] { items.clear(); });
  if (!r) return Result<std::vector<Item>>(std::unexpected(r.error()));
  return Result<std::vector<Item>>(std::move(items));
}

}  // namespace corvane::netlink
