/*
 * Checks how listen addresses are taken apart, turned into port numbers and shown, using tables of
 * inputs and exact results. Splitting comes first, then turning the port text into a number, then
 * the helpers that take a whole address for the firewall port and the banner, and last the
 * resolved form used for listening. Error messages are compared in full, so a change of wording
 * fails here too. The cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "http/address.hpp"

namespace corvane::http {
namespace {

TEST(HttpAddress, SplitHostPortLikeGo) {
  struct Case {
    std::string in, host, port, error;
  } cases[] = {
      {":8080", "", "8080", ""},
      {"127.0.0.1:80", "127.0.0.1", "80", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", ""},
      {"host:", "host", "", ""},
      {":", "", "", ""},
      {"nonsense", "", "", "address nonsense: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "", "", "address ab]:80: unexpected ']' in address"},
  };
  // An empty error column marks a row that must split. Empty host and port are valid results: ":"
  // succeeds with both empty, while "nonsense" fails for want of a colon.
  for (const auto& c : cases) {
    auto r = splitHostPort(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(r->first, c.host) << c.in;
      EXPECT_EQ(r->second, c.port) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(HttpAddress, PortsAndServiceNames) {
  struct Case {
    std::string in;
    int port;  // -1: error
    std::string error;
  } cases[] = {
      {"", 0, ""},
      {"8080", 8080, ""},
      {"+80", 80, ""},
      {"-0", 0, ""},
      {"65535", 65535, ""},
      {"http", 80, ""},
      {"HTTPS", 443, ""},
      {"65536", -1, "address 65536: invalid port"},
      {"-1", -1, "address -1: invalid port"},
      {"99999999999999999999", -1, "address 99999999999999999999: invalid port"},
      {"8o8o", -1, "lookup tcp/8o8o: unknown port"},
  };
  // Text that is a number but out of range is an "invalid port", even when it overflows 64 bits;
  // text that is no number is looked up as a service name, so "8o8o" gives "unknown port".
  for (const auto& c : cases) {
    auto r = parsePort(c.in);
    if (c.port >= 0) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message;
      EXPECT_EQ(*r, c.port) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// The console's port for the firewall, and the address the start-up banner
// shows: an address without host listens everywhere.
TEST(HttpAddress, ConsolePortAndListeningUrl) {
  struct Case {
    std::string addr;
    std::uint16_t port;
    std::string url;
  } cases[] = {
      {":8080", 8080, "http://0.0.0.0:8080"},
      {"", 80, "http://0.0.0.0"},
      {"127.0.0.1:https", 443, "http://127.0.0.1:https"},
      {"[::1]:9000", 9000, "http://[::1]:9000"},
      {"host-without-port", 0, "http://host-without-port"},
      {":99999", 0, "http://0.0.0.0:99999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portOf(c.addr), c.port) << c.addr;
    EXPECT_EQ(listeningUrl(c.addr, false), c.url) << c.addr;
  }
  EXPECT_EQ(listeningUrl(":8443", true), "https://0.0.0.0:8443");
}

TEST(HttpAddress, ResolvedTextAsGoPrintsIt) {
  struct Case {
    std::string in, text;
    ListenAddress::Family family;
  } cases[] = {
      {"", ":80", ListenAddress::Family::any},  // the empty address means ":http"
      {":8080", ":8080", ListenAddress::Family::any},
      {"0.0.0.0:8080", "0.0.0.0:8080", ListenAddress::Family::v4},
      {"127.0.0.1:8080", "127.0.0.1:8080", ListenAddress::Family::v4},
      {"[::]:80", "[::]:80", ListenAddress::Family::v6},
      {"[::1]:80", "[::1]:80", ListenAddress::Family::v6},
      {"localhost:80", "127.0.0.1:80", ListenAddress::Family::v4},  // IPv4 preferred
  };
  for (const auto& c : cases) {
    // The localhost row goes through name resolution, so it needs a machine where that name has
    // the address 127.0.0.1.
    auto r = resolveListenAddress(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->text, c.text) << c.in;
    EXPECT_EQ(r->family, c.family) << c.in;
  }
}

}  // namespace
}  // namespace corvane::http
