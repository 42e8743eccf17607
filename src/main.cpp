// Process entry: flags, the long-lived objects, the banner, the HTTP server
// on a thread of its own, a reload of tokens and certificate on SIGHUP, and a
// graceful stop on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/access.hpp"
#include "api/server.hpp"
#include "api/sites.hpp"
#include "checkpoint/checkpoints.hpp"
#include "common/ascii.hpp"
#include "common/flags.hpp"
#include "common/log.hpp"
#include "common/version.hpp"
#include "common/utf8.hpp"
#include "firewall/host_view.hpp"
#include "firewall/manager.hpp"
#include "http/address.hpp"
#include "http/server.hpp"
#include "http/tls.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "services/host_view.hpp"
#include "services/manager.hpp"
#include "web/static.hpp"

namespace {

using namespace corvane;

constexpr std::string_view kDefaultAddr = ":8080";
constexpr auto kReadTimeout = std::chrono::seconds(15);
constexpr auto kWriteTimeout = std::chrono::seconds(15);
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kShutdownDeadline = std::chrono::seconds(5);
constexpr std::string_view kRule = "========================================================";

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  for (std::size_t n = utf8::runeCount(s); n < width; ++n) out += ' ';
  return out;
}

void printBanner(const std::string& addr, bool tls, const std::string& meta, const std::string& debianFile,
                 network::Manager& netMgr) {
  std::string out;
  auto line = [&](std::string_view text) {
    out.append(text);
    out += '\n';
  };
  line(kRule);
  line("      ⚡ Corvane Ostrane Appliance Controller ⚡        ");
  line(kRule);
  line(" Version             : " + std::string(version()));
  line(" Listening on        : " + http::listeningUrl(addr, tls));
  line(" Metadata Storage    : " + meta);
  line(" Debian Config Path  : " + debianFile);
  // The first inventory also takes every link's first traffic sample.
  if (auto inv = netMgr.Inventory()) {
    static const std::vector<network::InterfaceInfo> none;
    const auto& links = **inv;
    const auto& list = links ? *links : none;
    line(" Discovered Links    : " + std::to_string(list.size()) + " interfaces");
    for (const auto& link : list)
      line("   - " + padRight(link.Name, 10) + " (" + link.Type + ") [" + link.State + "] MTU:" +
           std::to_string(link.MTU));
  }
  line(kRule);
  line(" Web UI & API ready. Press Ctrl+C to terminate.");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// -add-token and -remove-token: edit the token file and exit; the server
// takes the change on SIGHUP.
int editTokens(const flags::ParseResult& parsed) {
  const std::string path = parsed.value("token-file");
  const std::string add = parsed.value("add-token");
  const std::string remove = parsed.value("remove-token");
  auto refuse = [](std::string_view message, int status) {
    std::string line = "corvane-router: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return status;
  };
  if (!add.empty() && !remove.empty()) return refuse("-add-token and -remove-token go one at a time", 2);
  if (path.empty()) return refuse(add.empty() ? "-remove-token needs -token-file" : "-add-token needs -token-file", 2);
  if (remove.empty()) {
    const std::string scope = parsed.value("scope");
    if (scope != "read" && scope != "admin") return refuse("-scope must be read or admin", 2);
    auto token = api::addToken(path, add, scope == "read" ? api::Scope::read : api::Scope::admin);
    if (!token) return refuse(token.error().message, 1);
    // The only copy: the file keeps its digest.
    printOut(*token + "\n");
    return 0;
  }
  if (auto r = api::removeToken(path, remove); !r) return refuse(r.error().message, 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by sigwait below: block them before any thread starts
  // so that every thread inherits the mask and none is killed by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  flags::FlagSet flagSet(argc > 0 ? argv[0] : "corvane-router");
  flagSet.String("addr", std::string(kDefaultAddr), "HTTP service address (e.g. :8080 or :80)");
  flagSet.String("meta", std::string(network::defaultMetadataPath), "Path to interface metadata storage file");
  flagSet.String("dhcp", std::string(services::kDefaultConfigPath), "Path to the DHCP and DNS configuration");
  flagSet.String("dnsmasq-dir", std::string(services::kDefaultRunDir),
                 "Directory of the generated dnsmasq configuration, its lease file and pid file");
  flagSet.String("dnsmasq", std::string(services::kDefaultDnsmasq), "The dnsmasq program");
  flagSet.Bool("version", "Print the version and exit");
  flagSet.NoArguments();
  flagSet.String("run-dir", std::string(checkpoint::kDefaultRunDir),
                 "Runtime directory that keeps an open checkpoint across restarts");
  flagSet.String("firewall", std::string(firewall::kDefaultConfigPath),
                 "Path to the firewall configuration (the ruleset is kept beside it as firewall.nft)");
  flagSet.String("nftables-conf", std::string(firewall::kDefaultNftablesConf),
                 "nftables file that includes the firewall ruleset at boot");
  flagSet.String("network-dir", std::string(network::kDefaultNetworkDir),
                 "ifupdown directory: the VLANs are saved to its interfaces.d/vlans.cfg, which its interfaces file "
                 "is made to include");
  flagSet.String("sysctl-conf", std::string(forwarding::kDefaultSysctlFile),
                 "sysctl file that keeps IP forwarding across reboots");
  flagSet.String("token-file", "",
                 "File of access tokens (lines of NAME SCOPE sha256:HEX) of which every /api request must bear one "
                 "(mode 0600; reread on SIGHUP)");
  flagSet.String("add-token", "",
                 "Add a new random token of this name to -token-file, print it and exit (the server takes it on SIGHUP)");
  flagSet.String("scope", "read", "With -add-token: what the token may do, read (GET and HEAD) or admin (everything)");
  flagSet.String("remove-token", "", "Remove the token of this name from -token-file and exit");
  flagSet.String("allow-origin", "",
                 "Origins (comma-separated, e.g. https://nms.example:8443) of other sites' pages: with -token-file "
                 "they may read the API's answers, without it they may change the router");
  flagSet.String("allow-host", "",
                 "Without -token-file: host names (comma-separated) besides addresses, localhost and this host's "
                 "name under which the router may be changed");
  flagSet.String("tls-cert", "", "PEM certificate (chain) to serve HTTPS with, together with -tls-key (reread on SIGHUP)");
  flagSet.String("tls-key", "", "PEM private key of -tls-cert");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  flags::ParseResult parsed = flagSet.Parse(args);
  if (parsed.outcome != flags::ParseResult::Outcome::ok) {
    std::fwrite(parsed.output.data(), 1, parsed.output.size(), stderr);
    return parsed.exitCode();
  }
  if (parsed.value("version") == "true") {
    printOut("corvane-router " + std::string(version()) + "\n");
    return 0;
  }
  if (!parsed.value("add-token").empty() || !parsed.value("remove-token").empty()) return editTokens(parsed);
  const std::string addr = parsed.value("addr");
  const std::string meta = parsed.value("meta");
  const Logger log;
  const std::string runDir = parsed.value("run-dir");

  // Refused before anything is built: a server meant to be closed must
  // never come up open.
  std::unique_ptr<api::Access> access;
  if (const std::string tokenFile = parsed.value("token-file"); !tokenFile.empty()) {
    api::AccessSettings accessSettings;
    accessSettings.allowOrigins = splitList(parsed.value("allow-origin"));
    auto loaded = api::Access::Load(tokenFile, std::move(accessSettings));
    if (!loaded) {
      log.error("Not starting: " + loaded.error().message);
      return 1;
    }
    access = std::move(*loaded);
    if (const auto bare = access->bareLines(); !bare.empty()) {
      std::string lines;
      for (int n : bare) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
      log.warning("token file " + tokenFile + ": " + (bare.size() == 1 ? "line " : "lines ") + lines +
                  (bare.size() == 1 ? " holds" : " hold") +
                  " a token alone, taken as an admin token named token#LINE; move such tokens to named lines "
                  "(NAME SCOPE sha256:HEX, as corvane-router -add-token writes them)");
    }
  }
  api::SiteRules sites = api::SiteRules::forThisHost();
  sites.allowOrigins = splitList(parsed.value("allow-origin"));
  sites.allowHosts = splitList(parsed.value("allow-host"));
  if (access && !sites.allowHosts.empty())
    log.warning("-allow-host has no effect with -token-file: a request bearing a token may name any host");
  std::shared_ptr<http::TlsCredentials> tls;
  const std::string tlsCert = parsed.value("tls-cert");
  const std::string tlsKey = parsed.value("tls-key");
  if (tlsCert.empty() != tlsKey.empty()) {
    log.error("Not starting: -tls-cert and -tls-key go together");
    return 1;
  }
  if (!tlsCert.empty()) {
    auto loaded = http::TlsCredentials::Load(tlsCert, tlsKey);
    if (!loaded) {
      log.error("Not starting: " + loaded.error().message);
      return 1;
    }
    tls = std::move(*loaded);
  }

  // Built once, in this order, and kept for the life of the process.
  network::MetadataManager metaMgr(meta);
  if (const auto& problem = metaMgr.loadProblem())
    log.warning("metadata file " + metaMgr.filePath() + " could not be read (" + problem->message +
                (metaMgr.unreadable()
                     ? "); starting empty, changes fail until it can be read"
                     : "); starting empty, the first change keeps it as " + metaMgr.corruptPath()));
  network::Manager netMgr(metaMgr);
  network::PersistenceManager persistMgr(netMgr, network::DebianPaths::under(parsed.value("network-dir")), &metaMgr);
  firewall::Paths fwPaths;
  fwPaths.config = parsed.value("firewall");
  fwPaths.nftablesConf = parsed.value("nftables-conf");
  fwPaths.sysctlFile = parsed.value("sysctl-conf");
  // The console's port, which the firewall keeps open where asked.
  firewall::Manager fwMgr(std::move(fwPaths), http::portOf(addr), firewall::hostOf(netMgr));
  services::Settings svcSettings;
  svcSettings.configPath = parsed.value("dhcp");
  svcSettings.runDir = parsed.value("dnsmasq-dir");
  svcSettings.dnsmasq = parsed.value("dnsmasq");
  services::Manager svcMgr(std::move(svcSettings), services::linksOf(netMgr), log);
  if (const auto& problem = svcMgr.loadError())
    log.warning("DHCP and DNS configuration could not be read (" + problem->message + "); DHCP and DNS stay off");
  checkpoint::Checkpoints checkpoints(netMgr, metaMgr, runDir, [&log](std::string_view m) { log.info(m); },
                                      &fwMgr, &svcMgr, &persistMgr);
  // A checkpoint left by an earlier run is rolled back (or kept) before the
  // first request is served, and before the saved firewall and DHCP and DNS
  // are started below, which are then the ones the rollback put back.
  checkpoints.Start();
  api::Server apiServer(netMgr, persistMgr, metaMgr, web::Handler(), &checkpoints, &fwMgr, &svcMgr);
  apiServer.Audit([&log](std::string_view line) { log.info(line); });
  if (access) apiServer.RequireTokens(access.get());
  sites.https = tls != nullptr;
  apiServer.AllowSites(std::move(sites));

  http::ServerSettings settings;
  settings.address = addr;
  settings.readTimeout = kReadTimeout;
  settings.writeTimeout = kWriteTimeout;
  settings.idleTimeout = kIdleTimeout;
  settings.tls = tls;
  http::Server server(settings, [&apiServer](const http::Request& r) { return apiServer.Resolve(r); });

  // Nothing is filtered until a configuration has been applied once; after
  // that, the saved one comes back with the server.
  if (const auto& err = fwMgr.loadError()) log.error("Firewall not applied: " + err->message);
  if (auto applied = fwMgr.ApplySaved(); !applied) log.error("Firewall not applied: " + applied.error().message);

  // "Ready" only once the port is ours.
  if (auto listening = server.Listen(); !listening) {
    log.error("HTTP server failed: " + listening.error().message);
    return 1;
  }
  printBanner(addr, tls != nullptr, meta, persistMgr.paths().file, netMgr);

  std::thread serving([&server, &log] {
    if (auto r = server.Serve(); !r) {
      log.error("HTTP server failed: " + r.error().message);
      std::fflush(stdout);
      std::_Exit(1);
    }
  });

  // After the port is served: starting dnsmasq may take a moment.
  if (auto started = svcMgr.Start(); !started) log.error("DHCP and DNS not started: " + started.error().message);

  for (;;) {
    int sig = 0;
    if (::sigwait(&stopSignals, &sig) != 0) continue;
    if (sig != SIGHUP) break;
    // Rotation: a file that became unusable keeps what was loaded, so a
    // slip while editing never opens the server or takes it down.
    if (access) {
      if (auto r = access->Reload(); r)
        log.info("Access tokens reloaded");
      else
        log.error("Access tokens not reloaded, the previous ones stay: " + r.error().message);
    }
    if (tls) {
      if (auto r = tls->Reload(); r)
        log.info("TLS certificate reloaded");
      else
        log.error("TLS certificate not reloaded, the previous one stays: " + r.error().message);
    }
  }
  // Further signals stay blocked and pending: they cannot interrupt the stop.
  printOut("\nShutting down Ostrane Controller gracefully...\n");
  auto stopped = server.Shutdown(kShutdownDeadline);
  if (!stopped) log.error("Server shutdown error: " + stopped.error().message);
  svcMgr.Shutdown();
  printOut("Ostrane Controller stopped.\n");
  if (!stopped) {
    // Requests still running are cut off with the process.
    std::fflush(stderr);
    std::_Exit(0);
  }
  serving.join();
  return 0;
}
