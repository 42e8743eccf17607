// The real binary in a namespace of its own: command line, banner, exit
// statuses, signals and the graceful stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "common/version.hpp"
#include "support/harness.hpp"

namespace corvane::test {
namespace {

// Both head() and tail() use this line, so the banner test covers its width of 56 characters in
// three places.
const std::string kRule(56, '=');
// The blanks around the title count too. BannerListsLinksByteForByte compares the whole output, so
// trimming the trailing ones here makes it fail.
const std::string kTitle = "      ⚡ Corvane Ostrane Appliance Controller ⚡        ";
// Compared with ends_with, so the banner before it does not matter, but nothing may follow it on
// standard output. The leading newline is part of what the server must print.
const std::string kStopped = "\nShutting down Ostrane Controller gracefully...\nOstrane Controller stopped.\n";
// CommandLineErrorsAndHelp compares this text in full, so a new flag or a changed default in the
// server must be repeated here to the byte. The flags stand in byte order: add-token comes before
// addr because '-' sorts below 'r'.
const std::string kUsage = std::string("Usage of ") + kBinary +
                           ":\n"
                           "  -add-token string\n"
                           "    \tAdd a new random token of this name to -token-file, print it and exit (the server takes "
                           "it on SIGHUP)\n"
                           "  -addr string\n"
                           "    \tHTTP service address (e.g. :8080 or :80) (default \":8080\")\n"
                           "  -allow-host string\n"
                           "    \tWithout -token-file: host names (comma-separated) besides addresses, localhost and this "
                           "host's name under which the router may be changed\n"
                           "  -allow-origin string\n"
                           "    \tOrigins (comma-separated, e.g. https://nms.example:8443) of other sites' pages: with "
                           "-token-file they may read the API's answers, without it they may change the router\n"
                           "  -dhcp string\n"
                           "    \tPath to the DHCP and DNS configuration (default \"/etc/corvane-router/dhcp.json\")\n"
                           "  -dnsmasq string\n"
                           "    \tThe dnsmasq program (default \"/usr/sbin/dnsmasq\")\n"
                           "  -dnsmasq-dir string\n"
                           "    \tDirectory of the generated dnsmasq configuration, its lease file and pid file "
                           "(default \"/var/lib/corvane-router/dnsmasq\")\n"
                           "  -firewall string\n"
                           "    \tPath to the firewall configuration (the ruleset is kept beside it as firewall.nft) "
                           "(default \"/etc/corvane-router/firewall.json\")\n"
                           "  -meta string\n"
                           "    \tPath to interface metadata storage file (default "
                           "\"/etc/corvane-router/metadata.json\")\n"
                           "  -network-dir string\n"
                           "    \tifupdown directory: the VLANs are saved to its interfaces.d/vlans.cfg, which its "
                           "interfaces file is made to include (default \"/etc/network\")\n"
                           "  -nftables-conf string\n"
                           "    \tnftables file that includes the firewall ruleset at boot (default "
                           "\"/etc/nftables.conf\")\n"
                           "  -remove-token string\n"
                           "    \tRemove the token of this name from -token-file and exit\n"
                           "  -run-dir string\n"
                           "    \tRuntime directory that keeps an open checkpoint across restarts (default "
                           "\"/run/corvane-router\")\n"
                           "  -scope string\n"
                           "    \tWith -add-token: what the token may do, read (GET and HEAD) or admin (everything) "
                           "(default \"read\")\n"
                           "  -sysctl-conf string\n"
                           "    \tsysctl file that keeps IP forwarding across reboots (default "
                           "\"/etc/sysctl.d/90-corvane-router-forwarding.conf\")\n"
                           "  -tls-cert string\n"
                           "    \tPEM certificate (chain) to serve HTTPS with, together with -tls-key (reread on SIGHUP)\n"
                           "  -tls-key string\n"
                           "    \tPEM private key of -tls-cert\n"
                           "  -token-file string\n"
                           "    \tFile of access tokens (lines of NAME SCOPE sha256:HEX) of which every /api request must "
                           "bear one (mode 0600; reread on SIGHUP)\n"
                           "  -version\n"
                           "    \tPrint the version and exit\n";
// "2026/12/15 16:03:21 " before every log line.
const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

// The banner down to the Debian path, which is fixed here to the default. A run with -network-dir
// prints another path and has to look for that line itself, as NetworkDirTakesTheDebianFiles does.
// Both arguments are the texts expected in the banner, so meta may be empty.
std::string head(const std::string& listening, const std::string& meta) {
  return kRule + "\n" + kTitle + "\n" + kRule + "\n Version             : " + std::string(version()) +
         "\n Listening on        : " + listening +
         "\n Metadata Storage    : " + meta + "\n Debian Config Path  : /etc/network/interfaces.d/vlans.cfg\n";
}

// The list of links stands between head() and this part. It depends on what the namespace holds,
// so a test that does not build that list compares the two ends separately.
std::string tail() { return kRule + "\n Web UI & API ready. Press Ctrl+C to terminate.\n"; }

// Stops the server with sig and expects the two shutdown lines and status 0.
void stopCleanly(ServerProcess& p, int sig = SIGINT) {
  // A failed ASSERT leaves this function but not the test that called it, which carries on with
  // its next line.
  ASSERT_TRUE(p.signal(sig));
  // The result is empty if the process is still running after ten seconds, so it must be checked
  // before it is dereferenced for the exit status.
  auto code = p.wait(10s);
  ASSERT_TRUE(code) << "still running";
  EXPECT_EQ(*code, 0) << p.stderrText();
  EXPECT_TRUE(p.stdoutText().ends_with(kStopped)) << p.stdoutText();
}

// The banner is printed once the port is bound, so the port may answer a
// moment before the banner is complete.
bool started(ServerProcess& p, std::uint16_t port) {
  // The awaited text is the end of tail(), so once this returns true a test can read the complete
  // banner from stdoutText(). If the port does not open, the output is not waited for.
  return p.waitForPort(port) && p.waitForOutput("Press Ctrl+C to terminate.\n");
}

// The test framework builds a new fixture for each test, so each one has a directory of its own
// and no roles stored by another test can show up in it.
class MainProcessTest : public testing::Test {
 protected:
  // Gives a path without creating the file. A missing file is a normal start:
  // BannerListsLinksByteForByte expects no warning about it on standard error.
  std::string metaPath() const { return dir_.file("meta.json"); }
  TempDir dir_;
};

// The expected list is built from the kernel's own link list, taken before the server starts. The
// namespace may hold just lo and the three links made here; another one stops the test at the
// lookup in shown.
TEST_F(MainProcessTest, BannerListsLinksByteForByte) {
  // One command makes two links, since a veth comes with its peer. The peer's dotted name looks
  // like a VLAN's, yet the banner must show the kind the kernel reports, veth.
  ASSERT_TRUE(ip("link add veth-a type veth peer name x0.100"));
  ASSERT_TRUE(ip("link add br-very-long type bridge"));
  ASSERT_TRUE(ip("link set br-very-long mtu 1400 up"));
  // What each link must show; the order is the kernel's, by index.
  std::map<std::string, std::string> shown = {
      {"lo", "(device) [UP] MTU:65536"},
      {"veth-a", "(veth) [DOWN] MTU:1500"},
      {"x0.100", "(veth) [DOWN] MTU:1500"},
      {"br-very-long", "(bridge) [UP] MTU:1400"},
  };
  nlohmann::json links = ipJson("link show");
  ASSERT_TRUE(links.is_array());
  std::string listing = " Discovered Links    : " + std::to_string(links.size()) + " interfaces\n";
  for (const auto& l : links) {
    std::string name = l["ifname"];
    ASSERT_TRUE(shown.contains(name)) << name;
    // Names are padded to ten columns and longer ones are not cut: "lo" gets eight blanks,
    // "veth-a" four, and "br-very-long" with its 12 characters none. The size must be tested
    // first, because 10 - name.size() is unsigned and would wrap round to a huge count.
    std::string padded = name.size() < 10 ? name + std::string(10 - name.size(), ' ') : name;
    listing += "   - " + padded + " " + shown[name] + "\n";
  }

  std::uint16_t port = freePort();
  ServerProcess p({"-addr", "127.0.0.1:" + std::to_string(port), "-meta", metaPath()});
  ASSERT_TRUE(started(p, port)) << p.stderrText();
  EXPECT_EQ(p.stdoutText(), head("http://127.0.0.1:" + std::to_string(port), metaPath()) + listing + tail());
  stopCleanly(p);
  // Read after the stop, so this covers the whole run: neither the start nor the shutdown may log
  // a line.
  EXPECT_EQ(p.stderrText(), "");
}

// A trial of the server never writes the host's /etc/network: -network-dir
// moves the VLAN file and the include line into a directory of its own.
TEST_F(MainProcessTest, NetworkDirTakesTheDebianFiles) {
  const std::string netDir = dir_.file("net");
  std::filesystem::create_directories(netDir);
  // The file has no source line yet, so the apply below has to add one and keep the line that is
  // there.
  ASSERT_TRUE(writeFile(netDir + "/interfaces", "auto lo\n"));
  const std::string before = readFile("/etc/network/interfaces");
  std::uint16_t port = freePort();
  // The directory is given with a trailing slash, while the paths expected below have a single one
  // before interfaces.d. The server has to join them without doubling it.
  ServerProcess p({"-addr", "127.0.0.1:" + std::to_string(port), "-meta", metaPath(), "-network-dir", netDir + "/"});
  ASSERT_TRUE(started(p, port)) << p.stderrText();
  EXPECT_NE(p.stdoutText().find(" Debian Config Path  : " + netDir + "/interfaces.d/vlans.cfg\n"), std::string::npos)
      << p.stdoutText();

  Connection c(port);
  auto r = c.request("POST", "/api/debian/apply");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = nlohmann::json::parse(r.body);
  EXPECT_EQ(answer["path"], netDir + "/interfaces.d/vlans.cfg");
  EXPECT_EQ(answer["message"], "Configuration saved to " + netDir + "/interfaces.d/vlans.cfg");
  // The content in the answer must be what was written, byte for byte, so a client can show it
  // without reading the file.
  EXPECT_EQ(readFile(netDir + "/interfaces.d/vlans.cfg"), answer["content"].get<std::string>());
  EXPECT_EQ(readFile(netDir + "/interfaces"),
            "auto lo\n\n# Include extra interface configurations\nsource " + netDir + "/interfaces.d/*\n");
  // Reading the configuration must name the same file as applying it did, so both requests have to
  // honour -network-dir.
  r = c.request("GET", "/api/debian/config");
  EXPECT_EQ(nlohmann::json::parse(r.body)["path"], netDir + "/interfaces.d/vlans.cfg");
  EXPECT_FALSE(std::filesystem::exists("/etc/network/interfaces.d/vlans.cfg"));
  EXPECT_EQ(readFile("/etc/network/interfaces"), before);
  stopCleanly(p);
}

// -meta naming the configuration directory by mistake: a warning at start,
// a change answers 500 with the system's error, and nothing in the
// directory moves.
TEST_F(MainProcessTest, MetadataPathThatIsADirectoryIsLeftAlone) {
  const std::string confDir = dir_.file("corvane-router");
  std::filesystem::create_directories(confDir);
  // A neighbour in the directory, read again at the end to show that neither the start nor the
  // failed change touched it.
  ASSERT_TRUE(writeFile(confDir + "/tokens", "secret\n"));
  std::uint16_t port = freePort();
  ServerProcess p({"-addr", "127.0.0.1:" + std::to_string(port), "-meta", confDir});
  ASSERT_TRUE(started(p, port)) << p.stderrText();
  const std::string warning = "metadata file " + confDir + " could not be read (read " + confDir +
                              ": is a directory); starting empty, changes fail until it can be read\n";
  // Two checks make one. The pattern admits a single stamped line, since '.' does not match a
  // newline, and ends_with compares the warning literally, because the parentheses and dots in it
  // would have a meaning of their own in a pattern.
  EXPECT_TRUE(std::regex_match(p.stderrText(), std::regex(kStamp + ".*\n")) &&
              p.stderrText().ends_with(warning))
      << p.stderrText();
  Connection c(port);
  // The link lo exists in the namespace, so the 500 comes from the metadata store and not from an
  // unknown interface.
  auto r = c.request("POST", "/api/interfaces/lo/metadata", R"({"role":"WAN","description":""})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":true,"message":"read )" + confDir +
                        R"(: is a directory"})"
                        "\n");
  stopCleanly(p);
  EXPECT_TRUE(std::filesystem::is_directory(confDir));
  EXPECT_EQ(readFile(confDir + "/tokens"), "secret\n");
  // A metadata file with invalid JSON is kept under this name at the first change. Treating a
  // directory the same way would move the whole configuration aside.
  EXPECT_FALSE(std::filesystem::exists(confDir + ".corrupt"));
}

// The cases run one after another and four of them share one free port, which works because
// stopCleanly ends each server before the next one starts. Ports 80 and 8080 are fixed and rely on
// the namespace, where no other service holds them.
TEST_F(MainProcessTest, AddressAndMetadataFlagsShowAsGiven) {
  std::uint16_t port = freePort();
  std::string p_ = std::to_string(port);
  const std::string kDefaultMeta = "/etc/corvane-router/metadata.json";
  // Between them the cases use one dash and two, and values given after '=' as well as in an
  // argument of their own. An empty value can be passed either way, as "-addr=" and as "-meta"
  // followed by "".
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string listening, meta;
    std::uint16_t probe;  // a port that must accept on 127.0.0.1
    int sig;
  } cases[] = {
      {"defaults", {}, "http://0.0.0.0:8080", kDefaultMeta, 8080, SIGINT},
      {"port_only", {"-addr", ":" + p_, "-meta", metaPath()}, "http://0.0.0.0:" + p_, metaPath(), port, SIGTERM},
      {"empty_addr_is_port_80", {"-addr=", "-meta", metaPath()}, "http://0.0.0.0", metaPath(), 80, SIGINT},
      {"host_kept_as_given", {"--addr", "127.0.0.1:" + p_, "--meta=" + metaPath()}, "http://127.0.0.1:" + p_,
       metaPath(), port, SIGTERM},
      {"host_name", {"-addr=localhost:" + p_, "-meta", metaPath()}, "http://localhost:" + p_, metaPath(), port, SIGINT},
      // The store falls back to its default path; the banner shows what was given.
      {"empty_meta", {"-addr", ":" + p_, "-meta", ""}, "http://0.0.0.0:" + p_, "", port, SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerProcess p(c.args);
    ASSERT_TRUE(started(p, c.probe)) << p.stderrText();
    std::string out = p.stdoutText();
    // The links between the two ends are left out of the comparison, because they depend on what
    // the namespace holds at this moment.
    EXPECT_TRUE(out.starts_with(head(c.listening, c.meta))) << out;
    EXPECT_TRUE(out.ends_with(tail())) << out;
    EXPECT_EQ(http(c.probe, "GET", "/api/interfaces/lo").status, 200);
    stopCleanly(p, c.sig);
  }
}

// "Ready" is never announced for a port the server could not take.
TEST_F(MainProcessTest, PortInUseFailsWithStatus1BeforeAnyBanner) {
  // Hold the port with a plain listening socket.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one. getsockname then writes the chosen port back into
  // the same structure, in network byte order, hence the ntohs below.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The socket has to listen, not just be bound, to stand for another server that is already
  // running on the port.
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  std::string port = std::to_string(ntohs(sa.sin_port));

  // The second address asks for the port on all local addresses, which clashes with the holder on
  // loopback. The third has no port and fails before one can be tried. All three must end the same
  // way: status 1, one log line, no banner.
  struct Case {
    std::string addr, error;
  } cases[] = {
      {"127.0.0.1:" + port, "HTTP server failed: listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      {":" + port, "HTTP server failed: listen tcp :" + port + ": bind: address already in use"},
      {"nonsense", "HTTP server failed: listen tcp: address nonsense: missing port in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    ServerProcess p({"-addr", c.addr, "-meta", metaPath()});
    auto code = p.wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(p.stdoutText(), "");
    // The error goes into the pattern unescaped. That works because its only special character is
    // the dot, which also matches itself.
    EXPECT_TRUE(std::regex_match(p.stderrText(), std::regex(kStamp + c.error + "\n"))) << p.stderrText();
  }
  ::close(holder);
}

// Help and errors go to standard error, the version to standard output. Asking for help or the
// version ends with status 0, a wrong command line with 2. Messages name a flag with one dash even
// if it was typed with two, as "--addr" shows.
TEST_F(MainProcessTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    // Cases that leave this out require standard output to stay empty.
    std::string out = "";
  } cases[] = {
      {{"-h"}, 0, kUsage},
      {{"--help"}, 0, kUsage},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\n" + kUsage},
      {{"-meta", "/tmp/m", "--addr"}, 2, "flag needs an argument: -addr\n" + kUsage},
      // A stray word used to end the flags silently: this served on :8080.
      {{"extra", "-addr", "127.0.0.1:9000"}, 2, "unexpected argument: \"extra\"\n" + kUsage},
      {{"-addr", ":9000", "serve"}, 2, "unexpected argument: \"serve\"\n" + kUsage},
      {{"-version"}, 0, "", "corvane-router " + std::string(version()) + "\n"},
      {{"--version", "-addr", "nonsense"}, 0, "", "corvane-router " + std::string(version()) + "\n"},
  };
  // No signal is sent: each command line must make the process end by itself. In the last case
  // "-addr nonsense" would be an error, but the version is printed before the address is looked
  // at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ServerProcess p(c.args);
    auto code = p.wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(p.stderrText(), c.err);
    EXPECT_EQ(p.stdoutText(), c.out);
  }
}

// A request whose body is still arriving is active: the stop waits for it,
// and a second signal in the meantime changes nothing.
TEST_F(MainProcessTest, StopWaitsForActiveRequestAndIgnoresSecondSignal) {
  std::uint16_t port = freePort();
  ServerProcess p({"-addr", "127.0.0.1:" + std::to_string(port), "-meta", metaPath()});
  // The banner is not waited for, since the output is examined only once the stop has begun.
  ASSERT_TRUE(p.waitForPort(port));
  // This connection has had its answer and stays open, so it counts as idle: the stop must close
  // it at once while the active one is still being waited for.
  Connection idle(port);
  ASSERT_EQ(idle.request("GET", "/api/interfaces/lo").status, 200);
  Connection active(port);
  // The header announces two bytes of body and one is sent, so the request hangs until the test
  // sends the closing brace.
  ASSERT_TRUE(active.send("POST /api/interfaces/lo/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{"));
  std::this_thread::sleep_for(100ms);  // let the server read the first part

  ASSERT_TRUE(p.signal(SIGINT));
  EXPECT_TRUE(idle.waitClosed(5s));
  // Waiting for this line makes sure the second signal arrives during the stop. Sent earlier, it
  // could reach the server before the first one had been handled.
  ASSERT_TRUE(p.waitForOutput("gracefully...\n"));
  ASSERT_TRUE(p.signal(SIGTERM));
  // An empty result is what is wanted here: after half a second the process must still be running.
  EXPECT_FALSE(p.wait(500ms)) << "stopped before the active request finished";

  ASSERT_TRUE(active.send("}"));
  HttpResponse r = active.readResponse();
  EXPECT_EQ(r.status, 200) << r.error;
  // The answer has to tell the client that the connection ends with it, as the server will take no
  // further request on it.
  EXPECT_EQ(r.header("Connection"), "close");
  auto code = p.wait(10s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(p.stdoutText().ends_with(kStopped));
  // The change's audit line, and nothing else.
  EXPECT_TRUE(std::regex_match(p.stderrText(),
                               std::regex(kStamp + R"(audit: 127\.0\.0\.1 POST /api/interfaces/lo/metadata \{\} -> 200\n)")))
      << p.stderrText();
}

// The request announces 100 bytes and sends one, so it cannot finish, and the server has to give
// up waiting. Cutting it off is logged but does not count as a failure, so the status stays 0.
TEST_F(MainProcessTest, StopPastDeadlineLogsItAndStillExits0) {
  std::uint16_t port = freePort();
  ServerProcess p({"-addr", "127.0.0.1:" + std::to_string(port), "-meta", metaPath()});
  ASSERT_TRUE(p.waitForPort(port));
  Connection active(port);
  // Never finished: only the 15 s read time-out would end it.
  ASSERT_TRUE(active.send("POST /api/vlans HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(p.signal(SIGTERM));
  // Twelve seconds is below the 15 s read time-out, so an exit within this time must come from the
  // shutdown deadline and not from the request timing out.
  auto code = p.wait(12s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(p.stdoutText().ends_with(kStopped));
  // The shutdown error has to be the only line: the request that was cut off leaves no audit line.
  EXPECT_TRUE(std::regex_match(p.stderrText(),
                               std::regex(kStamp + "Server shutdown error: context deadline exceeded\n")))
      << p.stderrText();
}

// Under systemd the journal stamps lines itself: a priority prefix instead
// of our stamp, but only when standard error really is the journal's stream.
TEST_F(MainProcessTest, JournalPrioritiesAndCorruptMetadataWarning) {
  // Text that is not JSON, in place before the server starts, so that loading it produces the
  // warning.
  ASSERT_TRUE(writeFile(metaPath(), "{ roles were here"));
  const std::string kProgram = "/bin/sh";
  // Literal texts inside the expected patterns below.
  const auto literal = [](const std::string& s) { return std::regex_replace(s, std::regex(R"([.+()\[\]])"), R"(\$&)"); };
  // literal() puts a backslash before characters with a meaning in a pattern: "(invalid JSON)"
  // becomes "\(invalid JSON\)". "$&" in its replacement stands for the matched character.
  const std::string warning = literal("metadata file " + metaPath() + " could not be read (invalid JSON); starting " +
                                      "empty, the first change keeps it as " + metaPath() + ".corrupt");
  // The bad address makes the server end by itself after it has read the metadata, so one run
  // gives a warning and an error, the two priorities to compare.
  const std::string failure = literal("HTTP server failed: listen tcp: address nonsense: missing port in address");
  // The first case computes device and inode of the standard error the server will inherit, so the
  // variable names the real stream. stat needs -L to follow the /proc link to the stream behind
  // it. The second case sets the variable to numbers of another stream, which must not bring the
  // prefixes.
  struct Case {
    const char* label;
    std::string journalStream;  // a shell expression
    std::string want;           // a regular expression
  } cases[] = {
      {"journal", "$(stat -L -c %d:%i /proc/self/fd/2)", "<4>" + warning + "\n<3>" + failure + "\n"},
      {"another stream", "1:1", kStamp + warning + "\n" + kStamp + failure + "\n"},
      {"unset", "", kStamp + warning + "\n" + kStamp + failure + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Unset explicitly, so that a value inherited from the environment of the test run cannot
    // decide the case. The expression is not quoted inside the script, which lets the shell expand
    // $(...).
    const std::string env = c.journalStream.empty() ? "unset JOURNAL_STREAM" : "export JOURNAL_STREAM=" + c.journalStream;
    // After -c and its script the shell takes the next arguments as $0 and $1, so both paths
    // arrive without being quoted into the script. exec replaces the shell, so the server keeps
    // its standard error and wait() returns the server's status.
    ServerProcess p({"-c", env + "; exec \"$0\" -addr nonsense -meta \"$1\"", kBinary, metaPath()}, kProgram);
    auto code = p.wait(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    std::string err = p.stderrText();
    EXPECT_TRUE(std::regex_match(err, std::regex(c.want))) << err;
  }
  EXPECT_EQ(readFile(metaPath()), "{ roles were here") << "nothing written before the first change";
}

}  // namespace
}  // namespace corvane::test
